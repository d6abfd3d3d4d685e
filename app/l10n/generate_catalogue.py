#!/usr/bin/env python3
"""Generates the C++ message catalogue from the language data files.

Reads messages_<lang>.txt for every language in LANGUAGES and writes, into the output folder:
  app_localizations.h / .cpp           the AppLocalizations interface, the locale lookup
  app_localizations_<lang>.h / .cpp    one implementation per language
  app_localizations_samples.h / .cpp   every entry of a catalogue rendered with marker arguments (tests)

Data file lines (see the head of any messages_*.txt):
  key = "text"
  key(name: int, other: text) = "text with {0} and {1}"
  key = @otherKey
Anything that is wrong in the data stops the build with the file and line.
"""

import argparse
import json
import os
import re
import sys

LANGUAGES = ["ko", "en", "ja", "zh", "vi"]  # the template language, whose order the interface keeps, is "en"
TEMPLATE = "en"
CLASS_SUFFIX = {"ko": "Ko", "en": "En", "ja": "Ja", "zh": "Zh", "vi": "Vi"}
SUPPORTED_ORDER = ["en", "ja", "ko", "vi", "zh"]
PARAM_TYPES = {"int": "qint64", "text": "const QString&"}

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class
compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype
default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t
while xor xor_eq
signals slots emit foreach forever
""".split())
# Members of the interface that are not catalogue entries.
RESERVED = {"localeName", "isSupported", "supportedLocales", "AppLocalizations"}

LINE_RE = re.compile(r"^(?P<key>[A-Za-z_][A-Za-z0-9_]*)(?:\((?P<params>[^)]*)\))?\s*=\s*(?P<value>.+?)\s*$")
PARAM_RE = re.compile(r"^\s*(?P<name>[A-Za-z_][A-Za-z0-9_]*)\s*:\s*(?P<type>int|text)\s*$")
PLACEHOLDER_RE = re.compile(r"\{(\d+)\}")


class DataError(Exception):
    pass


class Entry:
    def __init__(self, key, params, text, alias, where):
        self.key = key
        self.params = params  # list of (name, type)
        self.text = text  # None for an alias
        self.alias = alias  # key of the entry whose texts this one repeats
        self.where = where


def cpp_name(key):
    return key + "_" if key in CPP_KEYWORDS else key


def parse_file(path):
    entries = {}
    order = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = "%s:%d" % (path, number)
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            m = LINE_RE.match(stripped)
            if not m:
                raise DataError("%s: cannot read this line" % where)
            key = m.group("key")
            if key in RESERVED:
                raise DataError("%s: %s is a reserved member name" % (where, key))
            if key in entries:
                raise DataError("%s: %s is listed twice (first at %s)" % (where, key, entries[key].where))
            params = []
            if m.group("params") is not None:
                for piece in m.group("params").split(","):
                    pm = PARAM_RE.match(piece)
                    if not pm:
                        raise DataError("%s: bad parameter %r (expected name: int or name: text)" % (where, piece))
                    params.append((pm.group("name"), pm.group("type")))
                if not params:
                    raise DataError("%s: empty parameter list; leave the brackets out" % where)
                names = [n for n, _ in params]
                if len(set(names)) != len(names):
                    raise DataError("%s: parameter names repeat" % where)
            value = m.group("value")
            if value.startswith("@"):
                target = value[1:]
                if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", target):
                    raise DataError("%s: bad alias %r" % (where, value))
                entries[key] = Entry(key, params, None, target, where)
            else:
                try:
                    text = json.loads(value)
                except ValueError as e:
                    raise DataError("%s: the text is not a valid quoted string (%s)" % (where, e))
                if not isinstance(text, str):
                    raise DataError("%s: the text must be a quoted string" % where)
                if text == "":
                    raise DataError("%s: empty text" % where)
                used = {int(i) for i in PLACEHOLDER_RE.findall(text)}
                for i in sorted(used):
                    if i >= len(params):
                        raise DataError("%s: {%d} but %s has %d parameter(s)" % (where, i, key, len(params)))
                for i, (name, _) in enumerate(params):
                    if i not in used:
                        raise DataError("%s: parameter {%d} (%s) is not used in the text" % (where, i, name))
                entries[key] = Entry(key, params, text, None, where)
            order.append(key)
    return entries, order


def load(data_dir):
    catalogues = {}
    template_order = None
    for lang in LANGUAGES:
        entries, order = parse_file(os.path.join(data_dir, "messages_%s.txt" % lang))
        catalogues[lang] = entries
        if lang == TEMPLATE:
            template_order = order
    template = catalogues[TEMPLATE]
    for lang in LANGUAGES:
        entries = catalogues[lang]
        for key, entry in entries.items():
            if key not in template:
                raise DataError("%s: %s is not an entry of messages_%s.txt" % (entry.where, key, TEMPLATE))
            if entry.params != template[key].params:
                raise DataError("%s: the parameters of %s differ from messages_%s.txt (%s)"
                                % (entry.where, key, TEMPLATE, template[key].where))
            if entry.alias is not None:
                target = entries.get(entry.alias) or template.get(entry.alias)
                if target is None:
                    raise DataError("%s: %s repeats the unknown entry %s" % (entry.where, key, entry.alias))
                if target.alias is not None:
                    raise DataError("%s: %s repeats %s, which itself repeats another entry"
                                    % (entry.where, key, entry.alias))
                if target.params != entry.params:
                    raise DataError("%s: %s and %s take different parameters" % (entry.where, key, entry.alias))
        absent = [k for k in template_order if k not in entries]
        if absent:
            # Every language has every entry: there is no fallback to another language.
            raise DataError("messages_%s.txt lacks %d entr%s: %s" % (
                lang, len(absent), "y" if len(absent) == 1 else "ies", ", ".join(absent[:20])
                + (", ..." if len(absent) > 20 else "")))
    return catalogues, template_order


def cpp_string(text, prefix="u"):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    return prefix + '"' + "".join(out) + '"'


def signature(entry, with_names=True):
    args = []
    for name, kind in entry.params:
        args.append(PARAM_TYPES[kind] + ((" " + name) if with_names else ""))
    return "(" + ", ".join(args) + ")"


def comment_text(text):
    return json.dumps(text, ensure_ascii=False).replace("*/", "*\\/")


GENERATED_NOTE = "// Generated by app/l10n/generate_catalogue.py from app/l10n/messages_*.txt. Do not edit.\n"


def write(path, content):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(content)


def interface_header(catalogues, order):
    template = catalogues[TEMPLATE]
    lines = [GENERATED_NOTE, """#pragma once

#include "app_error.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <memory>

namespace velmora {

// The message catalogue: one member per entry, the same in every language. A fixed text is a member without
// arguments; a text with parameters takes them in order (texts unchanged, integers written as plain digits).
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // The language code of this catalogue: "ko", "en", "ja", "zh" or "vi".
    virtual QString localeName() const = 0;

    // The locales that have a catalogue, in the order en, ja, ko, vi, zh (language only).
    static const QList<QLocale>& supportedLocales();
    // True when the locale's language has a catalogue; its country and script do not matter.
    static bool isSupported(const QLocale& locale);

"""]
    for key in order:
        e = template[key]
        shown = e.text if e.alias is None else template[e.alias].text
        lines.append("    // %s\n" % comment_text(shown))
        lines.append("    virtual QString %s%s const = 0;\n" % (cpp_name(key), signature(e)))
    lines.append("""
protected:
    AppLocalizations() = default;
};

// Asked for a catalogue of a language that has none.
class UnsupportedLocaleException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("UnsupportedLocaleException"); }
};

// A new catalogue for the locale's language (country and script ignored). Throws UnsupportedLocaleException
// for a language without a catalogue.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);

} // namespace velmora
""")
    return "".join(lines)


def interface_source():
    includes = "".join('#include "l10n/app_localizations_%s.h"\n' % lang for lang in LANGUAGES)
    supported = ", ".join("QLocale(QLocale::%s)" % {
        "en": "English", "ja": "Japanese", "ko": "Korean", "vi": "Vietnamese", "zh": "Chinese"}[lang]
        for lang in SUPPORTED_ORDER)
    cases = "".join("    if (code == u\"%s\")\n        return std::make_unique<AppLocalizations%s>();\n"
                    % (lang, CLASS_SUFFIX[lang]) for lang in SUPPORTED_ORDER)
    tests = " || ".join("code == u\"%s\"" % lang for lang in SUPPORTED_ORDER)
    return GENERATED_NOTE + """#include "l10n/app_localizations.h"

%s
namespace velmora {

namespace {

// The canonical language code: QLocale has already mapped deprecated codes to current ones.
QString languageCode(const QLocale& locale) {
    return QLocale::languageToCode(locale.language());
}

} // namespace

const QList<QLocale>& AppLocalizations::supportedLocales() {
    static const QList<QLocale> locales{%s};
    return locales;
}

bool AppLocalizations::isSupported(const QLocale& locale) {
    const QString code = languageCode(locale);
    return %s;
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    const QString code = languageCode(locale);
%s    throw UnsupportedLocaleException(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \\"%%1\\". "
                       "Catalogues exist only for en, ja, ko, vi and zh.")
            .arg(locale.name()));
}

} // namespace velmora
""" % (includes, supported, tests, cases)


def implementation_header(lang, catalogues, order):
    cls = "AppLocalizations" + CLASS_SUFFIX[lang]
    lines = [GENERATED_NOTE, """#pragma once

#include "l10n/app_localizations.h"

namespace velmora {

class %s final : public AppLocalizations {
public:
    %s() = default;
    QString localeName() const override;
""" % (cls, cls)]
    template = catalogues[TEMPLATE]
    for key in order:
        lines.append("    QString %s%s const override;\n" % (cpp_name(key), signature(template[key])))
    lines.append("};\n\n} // namespace velmora\n")
    return "".join(lines)


def implementation_source(lang, catalogues, order):
    cls = "AppLocalizations" + CLASS_SUFFIX[lang]
    template = catalogues[TEMPLATE]
    # The texts are one table of static data; each member hands out a view of its row without copying.
    texts = []
    bodies = []
    for key in order:
        entry = catalogues[lang][key]
        sig = signature(template[key])
        if entry.alias is not None:
            body = "return %s(%s);" % (cpp_name(entry.alias), ", ".join(n for n, _ in entry.params))
        else:
            row = len(texts)
            texts.append(entry.text)
            if entry.params:
                args = ["QString::number(%s)" % name if kind == "int" else name for name, kind in entry.params]
                body = "return fillPlaceholders(kTexts[%d], {%s});" % (row, ", ".join(args))
            else:
                body = "return text(%d);" % row
        bodies.append("\nQString %s::%s%s const {\n    %s\n}\n" % (cls, cpp_name(key), sig, body))
    lines = [GENERATED_NOTE, """#include "l10n/app_localizations_%s.h"

#include "l10n/fill_placeholders.h"

#include <QStringView>

namespace velmora {

namespace {

constexpr QStringView kTexts[] = {
""" % lang]
    for t in texts:
        lines.append("    %s,\n" % cpp_string(t))
    lines.append("""};

QString text(qsizetype row) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(kTexts[row].utf16()), kTexts[row].size());
}

} // namespace

QString %s::localeName() const {
    return QStringLiteral("%s");
}
""" % (cls, lang))
    lines.extend(bodies)
    lines.append("\n} // namespace velmora\n")
    return "".join(lines)


def samples_header():
    return GENERATED_NOTE + """#pragma once

#include "l10n/app_localizations.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmora {

// One catalogue entry rendered for checking. Text argument i is sampleTextArgument(i), integer argument i is
// sampleIntegerArgument(i).
struct CatalogueSample {
    QString key;
    QByteArray parameterKinds; // one letter per parameter: 't' text, 'i' integer
    QString text;
};

QString sampleTextArgument(int index);
qint64 sampleIntegerArgument(int index);

// Every entry of the catalogue: the fixed texts, then the texts with parameters.
QList<CatalogueSample> catalogueSamples(const AppLocalizations& l10n);

} // namespace velmora
"""


def samples_source(catalogues, order):
    template = catalogues[TEMPLATE]
    lines = [GENERATED_NOTE, """#include "l10n/app_localizations_samples.h"

namespace velmora {

QString sampleTextArgument(int index) {
    return QStringLiteral("\\u27e6%1\\u27e7").arg(index);
}

qint64 sampleIntegerArgument(int index) {
    return 9876500 + index;
}

namespace {

using FixedText = QString (AppLocalizations::*)() const;

struct FixedEntry {
    const char* key;
    FixedText member;
};

constexpr FixedEntry kFixed[] = {
"""]
    for key in order:
        if not template[key].params:
            lines.append('    {"%s", &AppLocalizations::%s},\n' % (key, cpp_name(key)))
    lines.append("""};

} // namespace

QList<CatalogueSample> catalogueSamples(const AppLocalizations& l10n) {
    QList<CatalogueSample> out;
    out.reserve(%d);
    for (const FixedEntry& e : kFixed)
        out.append({QString::fromLatin1(e.key), QByteArray(), (l10n.*e.member)()});
""" % len(order))
    for key in order:
        e = template[key]
        if not e.params:
            continue
        args = []
        kinds = ""
        for i, (_, kind) in enumerate(e.params):
            kinds += "t" if kind == "text" else "i"
            args.append("sampleTextArgument(%d)" % i if kind == "text" else "sampleIntegerArgument(%d)" % i)
        lines.append('    out.append({QStringLiteral("%s"), QByteArray("%s"), l10n.%s(%s)});\n'
                     % (key, kinds, cpp_name(key), ", ".join(args)))
    lines.append("    return out;\n}\n\n} // namespace velmora\n")
    return "".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--out-dir", required=True)
    options = parser.parse_args()
    try:
        catalogues, order = load(options.data_dir)
    except DataError as e:
        print("generate_catalogue: error: %s" % e, file=sys.stderr)
        return 1
    os.makedirs(options.out_dir, exist_ok=True)
    out = lambda name: os.path.join(options.out_dir, name)
    write(out("app_localizations.h"), interface_header(catalogues, order))
    write(out("app_localizations.cpp"), interface_source())
    for lang in LANGUAGES:
        write(out("app_localizations_%s.h" % lang), implementation_header(lang, catalogues, order))
        write(out("app_localizations_%s.cpp" % lang), implementation_source(lang, catalogues, order))
    write(out("app_localizations_samples.h"), samples_header())
    write(out("app_localizations_samples.cpp"), samples_source(catalogues, order))
    return 0


if __name__ == "__main__":
    sys.exit(main())
