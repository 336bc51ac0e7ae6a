#include "classify.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {
constexpr uint32_t pack(char16_t a, char16_t b, char16_t c)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16;
}

constexpr uint32_t packed(const char (&ext)[4])
{
    return pack(char16_t(ext[0]), char16_t(ext[1]), char16_t(ext[2]));
}

// The three-character windows of an ASCII list text, packed, sorted: the substring test of a
// three-character extension is then one search.
class Windows
{
public:
    explicit Windows(const char16_t *text)
    {
        const QStringView view(text);
        for (qsizetype i = 0; i + 3 <= view.size(); ++i) {
            m_packed.push_back(pack(view[i].unicode(), view[i + 1].unicode(), view[i + 2].unicode()));
        }
        std::sort(m_packed.begin(), m_packed.end());
    }
    bool contains(uint32_t ext) const { return std::binary_search(m_packed.begin(), m_packed.end(), ext); }

private:
    std::vector<uint32_t> m_packed;
};

// Which extension lists hold the extension.
struct Tests
{
    bool text = false;
    bool motion = false;
    bool image = false;
    bool iconImage = false;
    bool table = false;
};

Tests groupTests(uint32_t ext)
{
    static const Windows text(ListGroups::TextGroup);
    static const Windows motion(ListGroups::MotionGroup);
    static const Windows image(ListGroups::ImageGroup);
    static const Windows iconImage(ListGroups::IconImageGroup);
    static const Windows table(ListGroups::TableGroup);
    return {text.contains(ext), motion.contains(ext), image.contains(ext), iconImage.contains(ext), table.contains(ext)};
}

Tests groupTests(const QString &ext)
{
    auto in = [&](const char16_t *group) { return QStringView(group).contains(ext); };
    return {in(ListGroups::TextGroup), in(ListGroups::MotionGroup), in(ListGroups::ImageGroup), in(ListGroups::IconImageGroup), in(ListGroups::TableGroup)};
}

// The text after the first dot when it is three ASCII characters: lower-cased and packed.
bool packedAsciiExtension(const QString &name, uint32_t &ext)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QStringView rest = dot < 0 ? QStringView(name) : QStringView(name).mid(dot + 1);
    if (rest.size() != 3) {
        return false;
    }
    std::array<char16_t, 3> lower{};
    for (size_t i = 0; i < 3; ++i) {
        char16_t u = rest[qsizetype(i)].unicode();
        if (u >= 0x80) {
            return false;
        }
        lower[i] = u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u;
    }
    ext = pack(lower[0], lower[1], lower[2]);
    return true;
}

// Every test is made in order; the last one that matches decides.
ListClass classify(const Tests &in, uint32_t ext)
{
    ListClass result;
    if (in.text) {
        result.kind = ListKind::Text;
    }
    if (in.motion) {
        result.kind = ListKind::Motion;
    }
    if (in.image || in.iconImage) {
        result.kind = ListKind::Image;
        result.inImageGroup = in.image;
    }
    if (ext == packed("rmi") || ext == packed("mid")) {
        result.kind = ListKind::MidiMusic;
    }
    if (ext == packed("wav")) {
        result.kind = ListKind::WaveSound;
    }
    if (ext == packed("hpt")) {
        result.kind = ListKind::HptDocument;
    }
    if (ext == packed("rtf")) {
        result.kind = ListKind::RichText;
    }
    if (in.table) {
        result.kind = ListKind::Table;
    }
    if (ext == packed("htm")) {
        result.kind = ListKind::HtmlPage;
    }
    if (ext == packed("exe")) {
        result.kind = ListKind::Executable;
    }
    if (ext == packed("mmp")) {
        result.kind = ListKind::MmpDocument;
    }
    return result;
}
} // namespace

QString listExtension(const QString &name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.mid(dot + 1)).toLower();
}

ListClass ClassifyListFile(const QString &name)
{
    uint32_t ext = 0;
    if (packedAsciiExtension(name, ext)) {
        return classify(groupTests(ext), ext);
    }
    // other characters: the single extensions are ASCII and cannot match, only the lists'
    // substring tests can
    const QString lower = listExtension(name);
    if (lower.size() != 3) {
        return ListClass();
    }
    return classify(groupTests(lower), 0);
}
