#include "controls/animationcontrol.h"

#include "formats/runtimeerror.h"
#include "platform/fileops.h"

#include <QPaintEvent>
#include <QPainter>

#include <cerrno>

#include <unistd.h>

namespace {

// The whole file, read from its open descriptor; at most AnimationControl::MaxFileBytes.
QByteArray readWhole(const FileOps::InputFile &file)
{
    const qint64 size = file.regularFileSize();
    if (size > AnimationControl::MaxFileBytes) {
        throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat,
                                       QStringLiteral("the file of %1 MB is larger than the %2 MB an animation may have")
                                           .arg(size / (1024 * 1024))
                                           .arg(AnimationControl::MaxFileBytes / (1024 * 1024)));
    }
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qsizetype had = 0;
    while (had < bytes.size()) {
        const ssize_t got = ::read(file.fd(), bytes.data() + had, size_t(bytes.size() - had));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw RuntimeError::fromErrno(errno, false, file.path());
        }
        if (got == 0) {
            break; // the file shrank: the reader tells what is missing
        }
        had += got;
    }
    bytes.resize(had);
    return bytes;
}

} // namespace

AnimationControl::AnimationControl(QWidget *parent) : QWidget(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnimationControl::advance);
}

AnimationControl::~AnimationControl() = default;

void AnimationControl::close()
{
    m_timer.stop();
    m_reader.reset();
    m_file.clear();
    m_picture = QImage();
    m_scaled = QPixmap();
    update();
}

void AnimationControl::setAnimationFile(const QString &path)
{
    close();
    if (path.isEmpty()) {
        return;
    }
    const FileOps::InputFile file(path);
    const QString format = m_format.trimmed().toUpper();
    if (format == QLatin1String("GOLDDISK")) {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("Gold Disk Animation Works files (format GOLDDISK) cannot be played here"));
    }
    if (format == QLatin1String("ANIMATION")) {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("Multimedia Movie files (format ANIMATION) cannot be played here"));
    }
    if (format != QLatin1String("AUTODESK")) {
        throw RuntimeError::withDetail(ErrorNumber::NotSupported, QStringLiteral("the animation format '%1' is not known").arg(m_format));
    }
    auto reader = std::make_unique<FlicReader>(readWhole(file));
    reader->nextFrame();
    const QImage first = reader->image();
    m_reader = std::move(reader);
    m_file = path;
    showPicture(first);
    emit frameShown(0);
}

void AnimationControl::play()
{
    if (!m_reader || m_timer.isActive()) {
        return;
    }
    m_timer.start(frameInterval());
}

void AnimationControl::stop()
{
    m_timer.stop();
}

void AnimationControl::setStretch(bool stretch)
{
    if (stretch != m_stretch) {
        m_stretch = stretch;
        m_scaled = QPixmap();
        update();
    }
}

int AnimationControl::currentFrame() const
{
    return m_reader ? m_reader->currentFrame() : -1;
}

int AnimationControl::frameInterval() const
{
    if (!m_reader) {
        return 0;
    }
    const int delay = m_reader->frameDelayMs();
    return delay <= 0 ? FastestDelayMs : delay;
}

QSize AnimationControl::sizeHint() const
{
    return m_reader ? m_reader->size() : QSize(160, 120);
}

void AnimationControl::advance()
{
    if (!m_reader) {
        m_timer.stop();
        return;
    }
    try {
        const int index = m_reader->nextFrame();
        showPicture(m_reader->image());
        emit frameShown(index);
    } catch (const RuntimeError &error) {
        // the picture before the damaged frame stays; a new play() starts from the first frame
        m_timer.stop();
        emit playbackFailed(error.description());
    }
}

void AnimationControl::showPicture(const QImage &frame)
{
    m_picture = frame.convertToFormat(QImage::Format_RGB32);
    m_scaled = QPixmap();
    update();
}

void AnimationControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_scaled = QPixmap();
}

void AnimationControl::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    if (m_picture.isNull()) {
        return;
    }
    if (!m_stretch || size() == m_picture.size()) {
        painter.drawImage(QPoint(0, 0), m_picture);
        return;
    }
    if (width() <= 0 || height() <= 0) {
        return;
    }
    // scaled as the image view scales a fitted picture: smoothly, the copy kept for the next paint
    if (m_scaled.size() != size()) {
        m_scaled = QPixmap();
        m_scaled = QPixmap::fromImage(m_picture.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    painter.drawPixmap(QPoint(0, 0), m_scaled);
}
