// Feeds arbitrary profiles and names to ProfileText and checks what every edit must keep.
//
// Input layout: five length bytes (section, key, value, second section, second key; each taken
// modulo 32), then those five strings one after the other, then the profile content. Shorter
// inputs are all content, with empty names.
#include "formats/profiletext.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isBlank(text.back())) {
        text.chop(1);
    }
    return text;
}

// Names match when equal after trimming, with only A-Z folded.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    a = trimmed(a);
    b = trimmed(b);
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// What reading back a stored value must give: line breaks gone, blanks and one pair of quotes off.
QByteArray expectedValue(QByteArrayView value)
{
    QByteArray text;
    for (const char c : value) {
        if (!isLineBreak(c)) {
            text.append(c);
        }
    }
    QByteArrayView view = trimmed(text);
    if (view.size() >= 2 && (view.front() == '"' || view.front() == '\'') && view.back() == view.front()) {
        view = view.sliced(1, view.size() - 2);
    }
    return view.toByteArray();
}

// The bytes of before that after no longer has lie within one line.
void checkOneLineChanged(QByteArrayView before, QByteArrayView after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    const QByteArrayView removed = before.sliced(prefix, before.size() - prefix - suffix);
    check(!removed.contains('\r') && !removed.contains('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArrayView names[5];
    QByteArrayView content = input;
    if (input.size() >= 5) {
        qsizetype pos = 5;
        for (int i = 0; i < 5; ++i) {
            const qsizetype length = std::min<qsizetype>(uint8_t(input[i]) % 32, input.size() - pos);
            names[i] = input.sliced(pos, length);
            pos += length;
        }
        content = input.sliced(pos);
    }
    const QByteArrayView section = names[0];
    const QByteArrayView key = names[1];
    const QByteArrayView value = names[2];
    const QByteArrayView otherSection = names[3];
    const QByteArrayView otherKey = names[4];

    const std::optional<QByteArray> old = ProfileText::findValue(content, section, key);
    check(!old || old->size() <= content.size());

    const QByteArray updated = ProfileText::withValue(content, section, key, value);
    if (!ProfileText::canStore(section, key, value) || content.size() > ProfileText::MaxContentBytes) {
        check(updated == content);
        return 0;
    }
    if (updated.size() > ProfileText::MaxContentBytes) {
        return 0; // the tail would be out of the reader's sight
    }
    check(ProfileText::findValue(updated, section, key) == expectedValue(value));
    check(ProfileText::withValue(updated, section, key, value) == updated);
    checkOneLineChanged(content, updated);
    if (!sameName(section, otherSection) || !sameName(key, otherKey)) {
        check(ProfileText::findValue(updated, otherSection, otherKey) == ProfileText::findValue(content, otherSection, otherKey));
    }
    return 0;
}
