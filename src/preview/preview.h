#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class WorkRun;
class ImageViewer;
class MediaViewers;
class ObjectViewers;
class TableViewer;
class TextViewers;
class AudioControl;

// The viewers the preview chooses between.
enum class PreviewBranch
{
    PlayAudio,
    PlayMotion,
    ShowTable,
    ShowImage,
    ShowIconImage,
    ShowText,
    ShowRichText,
    RunProgram,
    ShowHelpFile,
    LinkObject,
};

// One call of a viewer: which one, for which file, with the extension and the audio control.
struct BranchCall
{
    PreviewBranch branch;
    QString path;
    QString extension;
    AudioControl *audio = nullptr;
    bool stepping = false; // Back or Next previews the file
};

// The preview: picks the viewer for a file by its extension, hides the previous one, and stops
// whatever plays. A QObject so that the controls' events connected to it end with it.
class Preview : public QObject
{
public:
    explicit Preview(WorkRun &form);
    ~Preview();

    // Previews the file at path (a full path); a failure is reported, nothing is undone.
    // stepping: Back or Next stepped to the file, and the preview only looks.
    void PreView(const QString &path, bool stepping = false);
    // Stops video and animation, yields once, hides every visual viewer.
    void ResetViewers();
    // File > Stop view, and the Stop button: stops all playback and empties the pane.
    void filestop_Click();
    void SS3_Click();

    // The extension the preview goes by: the file name's text after its first dot, lower-cased
    // (the whole name when it has no dot).
    static QString previewExtension(const QString &path);
    // Which viewer a file goes to (std::nullopt: none) and whether the viewers are reset first.
    struct Choice
    {
        std::optional<PreviewBranch> branch;
        bool reset = true;
        bool wave = false; // for PlayAudio: the wave control, else the MIDI one
    };
    static Choice choose(const QString &extension, bool stepping);

    // For tests: every viewer call goes to the hook instead of the viewer.
    void setBranchHookForTesting(std::function<void(const BranchCall &)> hook) { m_hook = std::move(hook); }
    int resetCountForTesting() const { return m_resets; }
    // Told which branch each preview takes (std::nullopt: none), before it runs (for tools).
    void setBranchObserver(std::function<void(std::optional<PreviewBranch>)> observer) { m_observer = std::move(observer); }

    ImageViewer &images() const { return *m_images; }

private:
    void runBranch(const BranchCall &call);

    WorkRun &m_form;
    std::unique_ptr<ImageViewer> m_images;
    std::unique_ptr<MediaViewers> m_media;
    std::unique_ptr<TableViewer> m_tables;
    std::unique_ptr<TextViewers> m_texts;
    std::unique_ptr<ObjectViewers> m_objects;
    std::function<void(const BranchCall &)> m_hook;
    std::function<void(std::optional<PreviewBranch>)> m_observer;
    int m_resets = 0;
};
