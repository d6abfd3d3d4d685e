#pragma once

// The painted media list as assistive technology sees it: a list whose items are the headings, tiles and
// rows in view, each tile and row named by its file or link and pressable as a tap on it would be.

namespace velmora {

class MediaListView;

// Gives the list's viewport its list interface (it drops a plain one made while the list was being built).
void makeMediaListAccessible(MediaListView* view);
// Tells assistive technology that the list's current item has the focus.
void announceMediaFocus(MediaListView* view);

} // namespace velmora
