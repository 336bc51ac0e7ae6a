#include "preview.h"

#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "platform/messagebox.h"
#include "platform/runtime.h"
#include "preview/imageviewer.h"
#include "preview/mediaviewers.h"
#include "preview/objectviewers.h"
#include "preview/tableviewer.h"
#include "preview/textviewers.h"

namespace {
// The preview's extension lists, searched as text as the listing's are.
constexpr const char16_t *MotionGroup = u"avs mpg avi mov flc fli awa awm mmm mpg";
constexpr const char16_t *PreviewTableGroup = u"mdb ddf dbf xls pdx";
constexpr const char16_t *ImageGroup = u"wmf bmp cmp cal img ica jpg jff jtf pct mac msp pcd pcx eps ras tga tif fxs wpg psd";
constexpr const char16_t *IconImageGroup = u"cur ico gif";
constexpr const char16_t *PreviewTextGroup = u"txt ini log bat htm hpt";
} // namespace

Preview::Preview(WorkRun &form)
    : m_form(form)
    , m_images(std::make_unique<ImageViewer>(form))
    , m_media(std::make_unique<MediaViewers>(form))
    , m_tables(std::make_unique<TableViewer>(form))
    , m_texts(std::make_unique<TextViewers>(form))
    , m_objects(std::make_unique<ObjectViewers>(form))
{
}

Preview::~Preview() = default;

QString Preview::previewExtension(const QString &path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.mid(dot + 1)).toLower();
}

Preview::Choice Preview::choose(const QString &ext, bool stepping)
{
    auto in = [&](const char16_t *group) {
        return QStringView(group).contains(ext); // the empty extension is in every list
    };
    if (ext == QLatin1String("rmi") || ext == QLatin1String("mid")) {
        return {PreviewBranch::PlayAudio, false, false};
    }
    if (ext == QLatin1String("wav")) {
        return {PreviewBranch::PlayAudio, false, true};
    }
    if (in(MotionGroup)) {
        return {PreviewBranch::PlayMotion};
    }
    if (in(PreviewTableGroup)) {
        return {PreviewBranch::ShowTable};
    }
    if (in(ImageGroup)) {
        return {PreviewBranch::ShowImage};
    }
    if (in(IconImageGroup)) {
        return {PreviewBranch::ShowIconImage};
    }
    if (in(PreviewTextGroup)) {
        return {PreviewBranch::ShowText};
    }
    if (ext == QLatin1String("rtf")) {
        return {PreviewBranch::ShowRichText};
    }
    // Stepping only looks: walking through a folder must not run the programs that happen to
    // lie in it. The pane stays empty, as for a document.
    if (ext == QLatin1String("exe")) {
        return {stepping ? std::nullopt : std::optional(PreviewBranch::RunProgram)};
    }
    if (ext == QLatin1String("hlp")) {
        return {PreviewBranch::ShowHelpFile};
    }
    if (!stepping) {
        return {PreviewBranch::LinkObject};
    }
    return {std::nullopt};
}

void Preview::PreView(const QString &path, bool stepping)
{
    try {
        Runtime::randomize(Runtime::timer());
        const QString ext = previewExtension(path);
        const Choice choice = choose(ext, stepping);
        if (m_observer) {
            m_observer(choice.branch);
        }
        if (choice.reset) {
            ResetViewers();
        }
        if (choice.branch) {
            BranchCall call{*choice.branch, path, ext, nullptr, stepping};
            if (call.branch == PreviewBranch::PlayAudio) {
                call.audio = choice.wave ? m_form.AWAV : m_form.AMID;
            }
            runBranch(call);
        }
    } catch (const RuntimeError &error) {
        ReportError(error);
    }
}

void Preview::runBranch(const BranchCall &call)
{
    if (m_hook) {
        m_hook(call);
        return;
    }
    switch (call.branch) {
    case PreviewBranch::PlayAudio:
        m_media->PlayAudio(call.audio, call.path);
        break;
    case PreviewBranch::PlayMotion:
        m_media->PlayMotion(call.path, call.extension);
        break;
    case PreviewBranch::ShowTable:
        m_tables->ShowTable(call.path, call.extension);
        break;
    case PreviewBranch::ShowImage:
        m_images->ShowImage(call.path);
        break;
    case PreviewBranch::ShowIconImage:
        m_images->ShowIconImage(call.path);
        break;
    case PreviewBranch::ShowText:
        m_texts->ShowText(call.path);
        break;
    case PreviewBranch::ShowRichText:
        m_texts->ShowRichText(call.path);
        break;
    case PreviewBranch::RunProgram:
        m_objects->RunProgram(call.path);
        break;
    case PreviewBranch::ShowHelpFile:
        m_texts->ShowHelpFile(call.path);
        break;
    case PreviewBranch::LinkObject:
        m_objects->LinkObject(call.path);
        break;
    }
}

void Preview::ResetViewers()
{
    ++m_resets;
    m_form.VIDEO2->setAnimationFile(QString());
    m_form.VIDEO1->stop();
    m_form.VIDEO2->stop();
    Runtime::doEvents();
    for (QWidget *viewer : m_form.visualViewers()) {
        viewer->hide();
    }
    // a hidden text holds no mapping of its file
    m_form.Text1->releaseFile();
}

void Preview::filestop_Click()
{
    m_form.VIDEO2->setAnimationFile(QString());
    m_form.AMID->stop();
    m_form.AWAV->stop();
    m_form.VIDEO1->stop();
    m_form.VIDEO2->stop();
    for (QWidget *viewer : m_form.visualViewers()) {
        viewer->hide();
    }
    // a hidden text holds no mapping of its file
    m_form.Text1->releaseFile();
}

void Preview::SS3_Click()
{
    filestop_Click();
}
