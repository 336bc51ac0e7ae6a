#include "imagelist.h"

#include <QPainter>
#include <QSvgRenderer>

ImageList::ImageList(QSize pictureSize, QObject *parent) : QObject(parent), m_size(pictureSize) { }

void ImageList::add(const QPixmap &picture)
{
    if (picture.isNull() || picture.size() == m_size) {
        m_pictures.push_back(picture);
    } else {
        m_pictures.push_back(picture.scaled(m_size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    Q_EMIT changed();
}

void ImageList::replace(int position, const QPixmap &picture)
{
    if (position < 1 || position > count()) {
        return;
    }
    m_pictures[size_t(position - 1)]
        = picture.isNull() || picture.size() == m_size ? picture : picture.scaled(m_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Q_EMIT changed();
}

void ImageList::remove(int position)
{
    if (position >= 1 && position <= count()) {
        m_pictures.erase(m_pictures.begin() + (position - 1));
        Q_EMIT changed();
    }
}

void ImageList::truncate(int keep)
{
    if (keep >= 0 && keep < count()) {
        m_pictures.resize(size_t(keep));
        Q_EMIT changed();
    }
}

QPixmap ImageList::picture(int position) const
{
    return position >= 1 && position <= count() ? m_pictures[size_t(position - 1)] : QPixmap();
}

void ImageList::loadStoredPictures()
{
    Q_INIT_RESOURCE(pictures);
    m_pictures.clear();
    for (int position = 1; position <= StoredPictures; ++position) {
        QSvgRenderer renderer(QStringLiteral(":/pictures/%1").arg(position));
        QPixmap pixmap(m_size);
        pixmap.fill(Qt::transparent);
        if (renderer.isValid()) {
            QPainter painter(&pixmap);
            renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(m_size)));
        }
        m_pictures.push_back(pixmap);
    }
    Q_EMIT changed();
}
