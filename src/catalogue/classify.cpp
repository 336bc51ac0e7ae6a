#include "classify.h"

QString listExtension(const QString &name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.mid(dot + 1)).toLower();
}

ListClass ClassifyListFile(const QString &name)
{
    ListClass result;
    const QString ext = listExtension(name);
    if (ext.size() != 3) {
        return result;
    }
    auto inGroup = [&](const char16_t *group) { return QStringView(group).contains(ext); };
    if (inGroup(ListGroups::TextGroup)) {
        result.kind = ListKind::Text;
    }
    if (inGroup(ListGroups::MotionGroup)) {
        result.kind = ListKind::Motion;
    }
    const bool inImage = inGroup(ListGroups::ImageGroup);
    if (inImage || inGroup(ListGroups::IconImageGroup)) {
        result.kind = ListKind::Image;
        result.inImageGroup = inImage;
    }
    if (ext == QLatin1String("rmi") || ext == QLatin1String("mid")) {
        result.kind = ListKind::MidiMusic;
    }
    if (ext == QLatin1String("wav")) {
        result.kind = ListKind::WaveSound;
    }
    if (ext == QLatin1String("hpt")) {
        result.kind = ListKind::HptDocument;
    }
    if (ext == QLatin1String("rtf")) {
        result.kind = ListKind::RichText;
    }
    if (inGroup(ListGroups::TableGroup)) {
        result.kind = ListKind::Table;
    }
    if (ext == QLatin1String("htm")) {
        result.kind = ListKind::HtmlPage;
    }
    if (ext == QLatin1String("exe")) {
        result.kind = ListKind::Executable;
    }
    if (ext == QLatin1String("mmp")) {
        result.kind = ListKind::MmpDocument;
    }
    return result;
}
