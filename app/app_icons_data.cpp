// The path texts of the interface icons, on a 24-unit square. They are stored exactly as written (numbers
// such as "3.500" included): each distinct text is read once and cached by its text.

#include "app_icons.h"

namespace velmora::icons {

namespace {
// Builds an icon whose paths are all outlines. The parameter is taken by value and moved, so the
// list built at the call is handed over instead of copied.
AppIconData strokes(QStringList s) {
    return AppIconData{std::move(s), {}};
}
// Counterpart for icons made only of filled areas. The empty first list matters, since AppIconData
// takes strokes first and fills second. Icons that need both kinds skip the two helpers and give
// both lists in that order.
AppIconData fills(QStringList f) {
    return AppIconData{{}, std::move(f)};
}
// Shared pieces stand above the icons because constants in one source file are initialised from
// top to bottom, and an icon built earlier would copy an unbuilt string. Arc flags are single
// digits that may touch the next number: "0 0112 0" means rotation 0, flags 0 and 1, then the
// offset 12, 0. Here that carries the dome from (6,11) to (18,11).
const QString kBell = QStringLiteral("M6 17V11a6 6 0 0112 0v6l1.500 1.500h-15L6 17z");
// Sweep flag 0 takes the half circle from (10,21) to (14,21) through the bottom, so it hangs below
// the bell down to y = 23.
const QString kBellClapper = QStringLiteral("M10 21a2 2 0 004 0");
// A full circle needs two half arcs, because an SVG arc that ends where it starts draws nothing.
// The first runs from (8,8) to (16,8), the second reuses the arc command and returns, giving
// centre (12,8) and radius 4. The other circles here follow the same pattern: start at the left
// edge, go one diameter right, then back.
const QString kPersonHead = QStringLiteral("M8 8a4 4 0 108 0 4 4 0 10-8 0");
// Upper half of an ellipse with radii 8 and 6, from (4,20) to (20,20), peaking at y = 14. It stays
// open at the bottom.
const QString kPersonBody = QStringLiteral("M4 20a8 6 0 0116 0");
// Common base of download and upload; a change here alters both icons.
const QString kTray = QStringLiteral("M4 17v2a2 2 0 002 2h12a2 2 0 002-2v-2");
// Used both stroked (chat) and filled (chatFilled), so the outline must stay closed and must not
// rely on its stroke to look complete.
const QString kChatBubble =
    QStringLiteral("M5 4h14a2 2 0 012 2v10a2 2 0 01-2 2h-8l-5 4v-4H5a2 2 0 01-2-2V6a2 2 0 012-2z");
// Circle of radius 9 around the centre (12,12), used by emoji and globe.
const QString kCircle9 = QStringLiteral("M3 12a9 9 0 1018 0 9 9 0 10-18 0");
} // namespace

const AppIconData pen = strokes({QStringLiteral("M4 20l1-4L16 5l3 3L8 19z"), QStringLiteral("M14 7l3 3")});
const AppIconData copy =
    strokes({QStringLiteral("M9 8h9a2 2 0 012 2v9a2 2 0 01-2 2H9a2 2 0 01-2-2v-9a2 2 0 012-2z"),
             QStringLiteral("M4 16V6a2 2 0 012-2h10")});
const AppIconData reply =
    strokes({QStringLiteral("M9 7L4 12l5 5"), QStringLiteral("M4 12h10a6 6 0 016 6v1")});
const AppIconData forward =
    strokes({QStringLiteral("M15 7l5 5-5 5"), QStringLiteral("M20 12H10a6 6 0 00-6 6v1")});
// The mouth spans 8 units with an arc of diameter 9, so the large-arc flag 0 is what selects the
// shallow curve. The eyes are filled discs centred at x = 9.2 and x = 14.8, each 2.8 from the
// middle line.
const AppIconData emoji = {
    {kCircle9, QStringLiteral("M8 14a4.500 4.500 0 008 0")},
    {QStringLiteral("M8 9.500a1.200 1.200 0 102.400 0 1.200 1.200 0 10-2.400 0"),
     QStringLiteral("M13.600 9.500a1.200 1.200 0 102.400 0 1.200 1.200 0 10-2.400 0")}};
const AppIconData undo =
    strokes({QStringLiteral("M9 14L4 9l5-5"), QStringLiteral("M4 9h10.500a5.500 5.500 0 010 11H11")});
const AppIconData minus = strokes({QStringLiteral("M5 12h14")});
const AppIconData square =
    strokes({QStringLiteral("M8 5h8a3 3 0 013 3v8a3 3 0 01-3 3H8a3 3 0 01-3-3V8a3 3 0 013-3z")});
const AppIconData close = strokes({QStringLiteral("M6 6l12 12M18 6L6 18")});
// The handle stops at (16.5,16.5), about 7.8 from the lens centre (11,11) with radius 7. The
// remaining gap is covered by the stroke width and round ends.
const AppIconData search =
    strokes({QStringLiteral("M4 11a7 7 0 1014 0 7 7 0 10-14 0"), QStringLiteral("M20 20l-3.500-3.500")});
// In "3.200.100" the second point starts a new number, so it reads as 3.2 and 0.1. The space at
// the end of the split literal is needed too: without it "5.500" and "5.700" would run together
// and be read as 5.5005 and .700. The "s" command mirrors the previous control point, (5.1,13.5)
// about (9,13.5) to (12.9,13.5), which keeps the front shoulders symmetric.
const AppIconData groupFilled =
    fills({QStringLiteral("M5.500 8a3.500 3.500 0 107 0 3.500 3.500 0 10-7 0"),
           QStringLiteral("M2 19.500C2 15.900 5.100 13.500 9 13.500s7 2.400 7 6V20H2z"),
           QStringLiteral("M14.200 8a2.800 2.800 0 105.600 0 2.800 2.800 0 10-5.600 0"),
           QStringLiteral("M16.500 13.800c3.200.100 5.500 2.300 5.500 "
                          "5.700V20h-4.200v-.500c0-2.300-.500-4.200-1.300-5.700z")});
const AppIconData bell = strokes({kBell, kBellClapper});
const AppIconData crown =
    fills({QStringLiteral("M3 18.5L2 7l5 4 5-7 5 7 5-4-1 11.5z"), QStringLiteral("M4 20h16v2H4z")});
// Three discs of radius 1.9 with centres at x = 5, 12 and 19; each path starts one radius to the
// left of its centre.
const AppIconData more =
    fills({QStringLiteral("M3.100 12a1.900 1.900 0 103.800 0 1.900 1.900 0 10-3.800 0"),
           QStringLiteral("M10.100 12a1.900 1.900 0 103.800 0 1.900 1.900 0 10-3.800 0"),
           QStringLiteral("M17.100 12a1.900 1.900 0 103.800 0 1.900 1.900 0 10-3.800 0")});
const AppIconData chevronLeft = strokes({QStringLiteral("M15 6l-6 6 6 6")});
const AppIconData personOff = strokes({kPersonHead, kPersonBody, QStringLiteral("M3 3l18 18")});
const AppIconData person = strokes({kPersonHead, kPersonBody});
const AppIconData megaphone = strokes({QStringLiteral("M3 10v4a1 1 0 001 1h3l8 5V4L7 9H4a1 1 0 00-1 1z"),
                                       QStringLiteral("M7 15l1 5h2.500l-1-4.500"),
                                       QStringLiteral("M18.500 9.500a3.500 3.500 0 010 5")});
const AppIconData chevronRight = strokes({QStringLiteral("M9 6l6 6-6 6")});
// The closing command draws the slanted corner from (19,8) back to (14,3); the second path adds
// the fold inside it.
const AppIconData file = strokes(
    {QStringLiteral("M14 3H7a2 2 0 00-2 2v14a2 2 0 002 2h10a2 2 0 002-2V8z"), QStringLiteral("M14 3v5h5")});
const AppIconData camera =
    strokes({QStringLiteral("M4 7h3l2-3h6l2 3h3a2 2 0 012 2v9a2 2 0 01-2 2H4a2 2 0 01-2-2V9a2 2 0 012-2z"),
             QStringLiteral("M8.500 13a3.500 3.500 0 107 0 3.500 3.500 0 10-7 0")});
const AppIconData people = strokes({QStringLiteral("M5 8a3.500 3.500 0 107 0 3.500 3.500 0 10-7 0"),
                                    QStringLiteral("M2 20a6.500 5.500 0 0113 0"),
                                    QStringLiteral("M15.500 4.700a3.300 3.300 0 010 6.600"),
                                    QStringLiteral("M17 14c2.900.400 5 2.700 5 6")});
const AppIconData cornerDownRight =
    strokes({QStringLiteral("M4 4v7a4 4 0 004 4h12"), QStringLiteral("M15 10l5 5-5 5")});
const AppIconData bookmark = strokes({QStringLiteral("M6 3h12v18l-6-4.500L6 21z")});
const AppIconData download = strokes({QStringLiteral("M12 3v12"), QStringLiteral("M7 10l5 5 5-5"), kTray});
// The first list holds the outlines, the second the filled dot centred at (12,17).
const AppIconData alert = {{QStringLiteral("M12 3.500L2.500 20h19z"), QStringLiteral("M12 9.500V14")},
                           {QStringLiteral("M11 17a1 1 0 102 0 1 1 0 10-2 0")}};
const AppIconData edit = strokes({QStringLiteral("M11 5H6a2 2 0 00-2 2v11a2 2 0 002 2h11a2 2 0 002-2v-5"),
                                  QStringLiteral("M17.500 3.500l3 3L12 15l-4 1 1-4z")});
const AppIconData notes =
    strokes({QStringLiteral("M6 3h12a2 2 0 012 2v14a2 2 0 01-2 2H6a2 2 0 01-2-2V5a2 2 0 012-2z"),
             QStringLiteral("M8 8h8M8 12h8M8 16h5")});
const AppIconData save = strokes({QStringLiteral("M5 3h11l5 5v11a2 2 0 01-2 2H5a2 2 0 01-2-2V5a2 2 0 012-2z"),
                                  QStringLiteral("M7 3v5h8V3"), QStringLiteral("M7 21v-7h10v7")});
const AppIconData leave = strokes({QStringLiteral("M9 21H5a2 2 0 01-2-2V5a2 2 0 012-2h4"),
                                   QStringLiteral("M16 17l5-5-5-5"), QStringLiteral("M21 12H9")});
const AppIconData chat = strokes({kChatBubble});
const AppIconData chatFilled = fills({kChatBubble});
const AppIconData company =
    strokes({QStringLiteral("M4 21V5a2 2 0 012-2h8a2 2 0 012 2v16"), QStringLiteral("M16 9h3a2 2 0 012 2v10"),
             QStringLiteral("M2 21h20"), QStringLiteral("M8 7h4M8 11h4M8 15h4")});
const AppIconData idCard =
    strokes({QStringLiteral("M4 5h16a2 2 0 012 2v10a2 2 0 01-2 2H4a2 2 0 01-2-2V7a2 2 0 012-2z"),
             QStringLiteral("M6.500 10a2 2 0 104 0 2 2 0 10-4 0"),
             QStringLiteral("M5.500 16a3 2.500 0 016 0"), QStringLiteral("M14 10h4M14 14h4")});
// The straight teeth run from 10 units off the centre to the radius 7 ring. The diagonal ones
// match: (4.9,4.9) is about 10 from (12,12) and (7,7) about 7.1, so changing the ring radius means
// moving all eight.
const AppIconData settings = strokes(
    {QStringLiteral("M9 12a3 3 0 106 0 3 3 0 10-6 0"), QStringLiteral("M5 12a7 7 0 1014 0 7 7 0 10-14 0"),
     QStringLiteral("M12 2v3M12 19v3M2 12h3M19 12h3"),
     QStringLiteral("M4.900 4.900L7 7M17 17l2.100 2.100M4.900 19.100L7 17M17 7l2.100-2.100")});
const AppIconData pin = fills({QStringLiteral("M8 3h8v2h-1v5l3 3v2h-5v6l-1 1-1-1v-6H6v-2l3-3V5H8z")});
const AppIconData bellOff = strokes({kBell, kBellClapper, QStringLiteral("M3 3l18 18")});
// The frame runs from (18,14) round to (10,6) and leaves the upper right corner open for the
// arrow.
const AppIconData newWindow =
    strokes({QStringLiteral("M14 4h6v6"), QStringLiteral("M20 4l-9 9"),
             QStringLiteral("M18 14v4a2 2 0 01-2 2H6a2 2 0 01-2-2V8a2 2 0 012-2h4")});
// The two curves mirror each other between (12,3) and (12,21); with control points 4 units aside
// they pass the middle at x = 9 and x = 15.
const AppIconData globe =
    strokes({kCircle9, QStringLiteral("M3 12h18"), QStringLiteral("M12 3c-4 3.500-4 14.500 0 18"),
             QStringLiteral("M12 3c4 3.500 4 14.500 0 18")});
const AppIconData mail =
    strokes({QStringLiteral("M5 5h14a2 2 0 012 2v10a2 2 0 01-2 2H5a2 2 0 01-2-2V7a2 2 0 012-2z"),
             QStringLiteral("M3.500 7l8.500 6 8.500-6")});
const AppIconData monitor =
    strokes({QStringLiteral("M4 4h16a2 2 0 012 2v9a2 2 0 01-2 2H4a2 2 0 01-2-2V6a2 2 0 012-2z"),
             QStringLiteral("M8 21h8M12 17v4")});
const AppIconData check = strokes({QStringLiteral("M5 12.500l4.500 4.500L19 7.500")});
const AppIconData lock =
    strokes({QStringLiteral("M6 11h12a1 1 0 011 1v8a1 1 0 01-1 1H6a1 1 0 01-1-1v-8a1 1 0 011-1z"),
             QStringLiteral("M8 11V7a4 4 0 018 0v4")});
// The shaft starts about 4.5 from the ring centre (7.5,15.5), that is on the ring itself. Both
// teeth start on the shaft, where x + y is 23: (15.5,7.5) and (18,5).
const AppIconData key = strokes({QStringLiteral("M3 15.500a4.500 4.500 0 109 0 4.500 4.500 0 10-9 0"),
                                 QStringLiteral("M10.700 12.300L20 3M15.500 7.500l3 3M18 5l2 2")});
// Both arc flags are 1, which selects the long clockwise way round, about 315°, from (20,12) to
// (17.7,6.3) beside the arrowhead.
const AppIconData refresh =
    strokes({QStringLiteral("M20 12a8 8 0 11-2.300-5.700"), QStringLiteral("M18 2v4.500h-4.500")});
// The 0.01-unit lines are the keys: round stroke ends turn each into a dot about 1.9 wide, while
// the tiny length keeps the segment from being empty.
const AppIconData keyboard =
    strokes({QStringLiteral("M4 6h16a2 2 0 012 2v8a2 2 0 01-2 2H4a2 2 0 01-2-2V8a2 2 0 012-2z"),
             QStringLiteral("M6 10h.010M10 10h.010M14 10h.010M18 10h.010M8 14h8")});
// The figure is kPersonHead and kPersonBody moved 2 units left to make room for the plus sign, so
// it has its own texts.
const AppIconData personAdd =
    strokes({QStringLiteral("M6 8a4 4 0 108 0 4 4 0 10-8 0"), QStringLiteral("M2 20a8 6 0 0116 0"),
             QStringLiteral("M19 8v6M16 11h6")});
const AppIconData upload = strokes({QStringLiteral("M12 16V4"), QStringLiteral("M7 9l5-5 5 5"), kTray});
const AppIconData chevronUp = strokes({QStringLiteral("M6 15l6-6 6 6")});
const AppIconData chevronDown = strokes({QStringLiteral("M6 9l6 6 6-6")});
const AppIconData plus = strokes({QStringLiteral("M12 5v14M5 12h14")});
// One unbroken line from outer to inner loop. The first arc spans about 10.04 units with a
// diameter of 10; the SVG rules enlarge a radius that is too short to reach, so the ends still
// meet. The space at the literal's split separates two coordinates.
const AppIconData attach = strokes({QStringLiteral(
    "M20 11.500l-8.300 8.300a5 5 0 01-7.100-7.100l8.600-8.600a3.300 3.300 0 014.700 4.700l-8.500 "
    "8.500a1.700 1.700 0 01-2.400-2.400l7.800-7.800")});
// The skyline starts at x = 3 and ends at x = 21, exactly on the frame's sides.
const AppIconData image =
    AppIconData{{QStringLiteral("M5 4h14a2 2 0 012 2v12a2 2 0 01-2 2H5a2 2 0 01-2-2V6a2 2 0 012-2z"),
                 QStringLiteral("M3 16l5-5 4 4 3-3 6 6")},
                {QStringLiteral("M15.500 8.500a1.500 1.500 0 11-3 0 1.500 1.500 0 013 0z")}};
const AppIconData capture =
    strokes({QStringLiteral(
                 "M4 8V6a2 2 0 012-2h2M16 4h2a2 2 0 012 2v2M20 16v2a2 2 0 01-2 2h-2M8 20H6a2 2 0 01-2-2v-2"),
             QStringLiteral("M9.500 12a2.500 2.500 0 105 0 2.500 2.500 0 10-5 0")});
// The holder arc reaches its lowest point at y = 17.5, where the stem begins.
const AppIconData mic =
    strokes({QStringLiteral("M9 6a3 3 0 016 0v5a3 3 0 01-6 0z"),
             QStringLiteral("M5.500 11a6.500 6.500 0 0013 0"), QStringLiteral("M12 17.500V21")});
// After the close the current point is back at (16,12), so "m0 0" opens the tail there. The tail
// then joins the large arc, which ends at (17.5,19.1) and leaves the ring open.
const AppIconData mention = strokes({QStringLiteral(
    "M16 12a4 4 0 10-8 0 4 4 0 008 0zm0 0v1.500a2.500 2.500 0 005 0V12a9 9 0 10-3.500 7.100")});
const AppIconData chart = strokes({QStringLiteral("M4 20h16"), QStringLiteral("M7 16v-5M12 16V6M17 16v-8")});
const AppIconData arrowUp = strokes({QStringLiteral("M12 19V5"), QStringLiteral("M6 11l6-6 6 6")});
// Buttons are fills, body and cross are strokes. "-.600.600" holds two numbers, -0.6 and 0.6.
const AppIconData game = {
    {QStringLiteral(
         "M7 7h10a5 5 0 015 5v1a4 4 0 01-7 2.600l-.600-.600h-4.800l-.600.600A4 4 0 012 13v-1a5 5 0 015-5z"),
     QStringLiteral("M7 10v4M5 12h4")},
    {QStringLiteral("M15 10.500a1 1 0 102 0 1 1 0 10-2 0"),
     QStringLiteral("M17 13.500a1 1 0 102 0 1 1 0 10-2 0")}};
const AppIconData arrowDown = strokes({QStringLiteral("M12 5v14"), QStringLiteral("M6 13l6 6 6-6")});
// The lens is left open on its left side, because the body's right edge at x = 16 already closes
// it.
const AppIconData video =
    strokes({QStringLiteral("M4 6h10a2 2 0 012 2v8a2 2 0 01-2 2H4a2 2 0 01-2-2V8a2 2 0 012-2z"),
             QStringLiteral("M16 10.500l6-3.500v10l-6-3.500")});
const AppIconData pause =
    fills({QStringLiteral("M7 5h3.500v14H7z"), QStringLiteral("M13.500 5H17v14h-3.500z")});
const AppIconData play = fills({QStringLiteral("M8 5.500v13l10-6.500z")});

const QList<std::pair<QString, const AppIconData*>>& all() {
// Takes the name text and the address from the same token, so a lookup name cannot differ from its
// constant. A new icon needs the header declaration, a definition above and an entry here.
#define VELMORA_ICON(name)                                                                                   \
    { QStringLiteral(#name), &name }
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. It stores addresses of the constants, not copies.
    static const QList<std::pair<QString, const AppIconData*>> list = {
        VELMORA_ICON(pen),
        VELMORA_ICON(copy),
        VELMORA_ICON(reply),
        VELMORA_ICON(forward),
        VELMORA_ICON(emoji),
        VELMORA_ICON(undo),
        VELMORA_ICON(minus),
        VELMORA_ICON(square),
        VELMORA_ICON(close),
        VELMORA_ICON(search),
        VELMORA_ICON(groupFilled),
        VELMORA_ICON(bell),
        VELMORA_ICON(crown),
        VELMORA_ICON(more),
        VELMORA_ICON(chevronLeft),
        VELMORA_ICON(personOff),
        VELMORA_ICON(person),
        VELMORA_ICON(megaphone),
        VELMORA_ICON(chevronRight),
        VELMORA_ICON(file),
        VELMORA_ICON(camera),
        VELMORA_ICON(people),
        VELMORA_ICON(cornerDownRight),
        VELMORA_ICON(bookmark),
        VELMORA_ICON(download),
        VELMORA_ICON(alert),
        VELMORA_ICON(edit),
        VELMORA_ICON(notes),
        VELMORA_ICON(save),
        VELMORA_ICON(leave),
        VELMORA_ICON(chat),
        VELMORA_ICON(chatFilled),
        VELMORA_ICON(company),
        VELMORA_ICON(idCard),
        VELMORA_ICON(settings),
        VELMORA_ICON(pin),
        VELMORA_ICON(bellOff),
        VELMORA_ICON(newWindow),
        VELMORA_ICON(globe),
        VELMORA_ICON(mail),
        VELMORA_ICON(monitor),
        VELMORA_ICON(check),
        VELMORA_ICON(lock),
        VELMORA_ICON(key),
        VELMORA_ICON(refresh),
        VELMORA_ICON(keyboard),
        VELMORA_ICON(personAdd),
        VELMORA_ICON(upload),
        VELMORA_ICON(chevronUp),
        VELMORA_ICON(chevronDown),
        VELMORA_ICON(plus),
        VELMORA_ICON(attach),
        VELMORA_ICON(image),
        VELMORA_ICON(capture),
        VELMORA_ICON(mic),
        VELMORA_ICON(mention),
        VELMORA_ICON(chart),
        VELMORA_ICON(arrowUp),
        VELMORA_ICON(game),
        VELMORA_ICON(arrowDown),
        VELMORA_ICON(video),
        VELMORA_ICON(pause),
        VELMORA_ICON(play),
    };
#undef VELMORA_ICON
    return list;
}

const AppIconData* named(const QString& name) {
    // A linear search with exact, case-sensitive comparison: "chevronLeft" is found, "chevronleft"
    // gives nullptr. The result points to a constant, which the caller must not delete.
    for (const auto& [n, icon] : all())
        if (n == name)
            return icon;
    return nullptr;
}

} // namespace velmora::icons
