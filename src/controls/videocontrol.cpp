#include "controls/videocontrol.h"

#include "formats/runtimeerror.h"
#include "platform/fileops.h"
#include "platform/mappedfile.h"

#include <QAudioOutput>
#include <QEventLoop>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

namespace {

// How often the frame of a clip decoded here is looked up while it plays: finer than any frame
// rate of the clips it serves.
constexpr int OwnFrameTickMs = 10;

bool isKnownDevice(const QString &type)
{
    return type.compare(QLatin1String("AVIVideo"), Qt::CaseInsensitive) == 0 || type.compare(QLatin1String("MpegVideo"), Qt::CaseInsensitive) == 0;
}

RuntimeError noDecoder(const ClipProbe::Info &clip)
{
    return RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("no decoder for the video codec '%1' is installed").arg(clip.videoCodecName()));
}

RuntimeError invalid(const QString &reason)
{
    return RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, reason);
}

uchar clamped(int value)
{
    return uchar(std::clamp(value, 0, 255));
}

// A planar 4:2:2 frame (the player gives these for some codecs, e.g. Sorenson) as RGB32: the
// conversion of the multimedia library of Qt 6.4 reads its chroma planes with the wrong
// stride and runs past them. ITU-R BT.601, limited range.
QImage fromYuv422Planar(const QVideoFrame &source)
{
    QVideoFrame frame(source);
    if (!frame.map(QVideoFrame::ReadOnly)) {
        return QImage();
    }
    const int width = frame.width();
    const int height = frame.height();
    QImage image;
    if (frame.planeCount() == 3 && width > 0 && height > 0) {
        const int lumaStride = frame.bytesPerLine(0);
        const int uStride = frame.bytesPerLine(1);
        const int vStride = frame.bytesPerLine(2);
        const bool fits = lumaStride >= width && uStride >= (width + 1) / 2 && vStride >= (width + 1) / 2 && qint64(lumaStride) * height <= frame.mappedBytes(0)
            && qint64(uStride) * height <= frame.mappedBytes(1) && qint64(vStride) * height <= frame.mappedBytes(2);
        if (fits) {
            image = QImage(width, height, QImage::Format_RGB32);
        }
        for (int y = 0; y < image.height(); ++y) {
            const uchar *luma = frame.bits(0) + qint64(lumaStride) * y;
            const uchar *u = frame.bits(1) + qint64(uStride) * y;
            const uchar *v = frame.bits(2) + qint64(vStride) * y;
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int c = 298 * (luma[x] - 16);
                const int d = u[x / 2] - 128;
                const int e = v[x / 2] - 128;
                out[x] = qRgb(clamped((c + 409 * e + 128) >> 8), clamped((c - 100 * d - 208 * e + 128) >> 8), clamped((c + 516 * d + 128) >> 8));
            }
        }
    }
    frame.unmap();
    return image;
}

QImage imageOf(const QVideoFrame &frame)
{
    if (frame.pixelFormat() == QVideoFrameFormat::Format_YUV422P) {
        return fromYuv422Planar(frame);
    }
    return frame.toImage();
}

} // namespace

VideoControl::VideoControl(QWidget *parent) : QWidget(parent), m_ownTimer(new QTimer(this))
{
    setAutoFillBackground(true);
    m_ownTimer->setInterval(OwnFrameTickMs);
    connect(m_ownTimer, &QTimer::timeout, this, &VideoControl::showOwnFrame);
}

// The player is made when the first clip is opened: a window that plays no clip starts without
// one (making it costs a tenth of a second and some 20 MB).
void VideoControl::ensurePlayer()
{
    if (m_player) {
        return;
    }
    m_player = new QMediaPlayer(this);
    m_sink = new QVideoSink(this);
    m_audio = new QAudioOutput(this);
    m_player->setVideoOutput(m_sink);
    m_player->setAudioOutput(m_audio);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoControl::showSinkFrame);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoControl::positionChanged);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &VideoControl::mediaStatusChanged);
}

VideoControl::~VideoControl()
{
    // the player signals while it goes: not to this control, which is no longer whole by the time
    // its children are deleted
    if (m_player) {
        m_player->disconnect(this);
        m_sink->disconnect(this);
        m_player->stop();
        delete m_player;
    }
}

void VideoControl::setVideoFile(const QString &path)
{
    close();
    if (path.isEmpty()) {
        return;
    }
    const int generation = ++m_openGeneration;
    try {
        openFile(path);
    } catch (...) {
        // a newer file given while this one loaded is left as it is
        if (generation == m_openGeneration) {
            close();
        }
        throw;
    }
}

void VideoControl::close()
{
    ++m_openGeneration;
    m_ownTimer->stop();
    if (m_player) {
        m_player->stop();
        m_player->setSource(QUrl());
    }
    m_file.clear();
    m_clip = ClipProbe::Info();
    m_owned.reset();
    m_ownFrames.clear();
    m_ownIndex = -1;
    m_frame = QImage();
    m_scaled = QImage();
    m_framesShown = 0;
    m_ended = false;
    update();
}

void VideoControl::openFile(const QString &path)
{
    if (!isKnownDevice(m_deviceType)) {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("the media device '%1' is not installed").arg(m_deviceType));
    }
    const FileOps::InputFile file(path);
    file.regularFileSize(); // a folder or a device is no clip
    auto mapped = std::make_unique<MappedFile>(file);
    ClipProbe::Info clip;
    if (!mapped->access([&clip](QByteArrayView bytes) { clip = ClipProbe::probe(bytes); })) {
        throw RuntimeError::withDetail(ErrorNumber::DeviceIoError, path);
    }
    if (clip.truncated()) {
        throw invalid(ClipProbe::truncationReason(clip.actualSize, clip.declaredSize));
    }
    if (clip.isPalettedAvi()) {
        std::vector<ClipProbe::FrameChunk> frames;
        if (!mapped->access([&](QByteArrayView bytes) { frames = ClipProbe::palettedFrameChunks(bytes, clip); })) {
            throw RuntimeError::withDetail(ErrorNumber::DeviceIoError, path);
        }
        if (frames.empty()) {
            throw invalid(QStringLiteral("the AVI file holds no frames of its video stream"));
        }
        m_ownFrames = std::move(frames);
        m_owned = std::move(mapped);
    }

    ensurePlayer();
    const int generation = m_openGeneration;
    const QPointer<VideoControl> self(this);
    m_player->setSource(QUrl::fromLocalFile(path));
    if (m_player->mediaStatus() == QMediaPlayer::LoadingMedia && m_player->error() == QMediaPlayer::NoError) {
        QEventLoop loop;
        QTimer::singleShot(OpenTimeoutMs, &loop, &QEventLoop::quit);
        connect(m_player, &QMediaPlayer::mediaStatusChanged, &loop, [&loop](QMediaPlayer::MediaStatus status) {
            if (status != QMediaPlayer::LoadingMedia) {
                loop.quit();
            }
        });
        connect(m_player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
        // a click meanwhile waits until the clip is open, so that no other preview starts inside
        // this one
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!self || generation != m_openGeneration) {
        return; // closed or given another file while this one loaded
    }

    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    if (m_player->error() != QMediaPlayer::NoError || status == QMediaPlayer::InvalidMedia) {
        const QString message = m_player->errorString();
        // the player's words for a decoder that is not installed
        if (clip.hasVideo && message.contains(QLatin1String("missing a plug-in"))) {
            throw noDecoder(clip);
        }
        if (!clip.problem.isEmpty()) {
            throw invalid(clip.problem);
        }
        if (clip.hasVideo) {
            throw invalid(QStringLiteral("the video stream (codec '%1') could not be decoded: %2").arg(clip.videoCodecName(), message));
        }
        throw invalid(message.isEmpty() ? QStringLiteral("the file could not be read as a clip") : message);
    }
    if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia) {
        throw invalid(QStringLiteral("the file could not be opened within %1 seconds").arg(OpenTimeoutMs / 1000));
    }
    if (clip.hasVideo && !m_player->hasVideo()) {
        throw noDecoder(clip);
    }
    m_clip = clip;
    m_file = path;
}

void VideoControl::play()
{
    if (m_file.isEmpty()) {
        return;
    }
    if (m_ended) {
        m_player->setPosition(0);
        m_ended = false;
    }
    m_player->play();
    if (!m_ownFrames.empty()) {
        showOwnFrame();
        m_ownTimer->start();
    }
}

void VideoControl::stop()
{
    m_ownTimer->stop();
    if (m_player && m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_player->pause();
    }
}

bool VideoControl::isPlaying() const
{
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

void VideoControl::setStretch(bool on)
{
    if (on != m_stretch) {
        m_stretch = on;
        update();
    }
}

qint64 VideoControl::position() const
{
    return m_file.isEmpty() ? 0 : m_player->position();
}

qint64 VideoControl::duration() const
{
    return m_file.isEmpty() ? 0 : m_player->duration();
}

void VideoControl::showSinkFrame(const QVideoFrame &frame)
{
    // a frame after close() belongs to no clip, one that was on its way when stop() paused the
    // player would change the picture of a stopped clip; palettised frames are decoded here
    if (m_file.isEmpty() || !isPlaying() || !m_ownFrames.empty() || !frame.isValid()) {
        return;
    }
    const QImage image = imageOf(frame);
    if (!image.isNull()) {
        showFrame(image);
    }
}

void VideoControl::showOwnFrame()
{
    if (m_ownFrames.empty() || !m_owned || m_clip.scale == 0) {
        return;
    }
    const qint64 index = std::clamp<qint64>(m_player->position() * qint64(m_clip.rate) / (qint64(m_clip.scale) * 1000), 0, qint64(m_ownFrames.size()) - 1);
    if (index != m_ownIndex) {
        showOwnFrameAt(index);
    }
}

void VideoControl::showOwnFrameAt(qint64 index)
{
    QImage image;
    const bool readable = m_owned->access([&](QByteArrayView bytes) { image = ClipProbe::decodePalettedFrame(bytes, m_clip, m_ownFrames[size_t(index)]); });
    m_ownIndex = int(index);
    if (readable && !image.isNull()) {
        showFrame(image);
    }
}

void VideoControl::showFrame(const QImage &frame)
{
    m_frame = frame;
    m_scaled = QImage();
    ++m_framesShown;
    update();
    emit frameShown();
}

void VideoControl::mediaStatusChanged()
{
    if (m_player->mediaStatus() != QMediaPlayer::EndOfMedia || m_file.isEmpty() || m_ended) {
        return;
    }
    m_ended = true;
    if (!m_ownFrames.empty()) {
        m_ownTimer->stop();
        // the last frame, whatever the player's clock said at the last tick
        showOwnFrameAt(qint64(m_ownFrames.size()) - 1);
    }
    emit playbackEnded();
}

void VideoControl::paintEvent(QPaintEvent *)
{
    if (m_frame.isNull()) {
        return;
    }
    QPainter painter(this);
    if (!m_stretch) {
        painter.drawImage(QPoint(0, 0), m_frame);
        return;
    }
    if (m_scaled.size() != size()) {
        m_scaled = m_frame.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    painter.drawImage(QPoint(0, 0), m_scaled);
}
