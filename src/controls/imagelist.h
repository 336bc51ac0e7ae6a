#pragma once

#include <QObject>
#include <QPixmap>
#include <QSize>

#include <vector>

// An image list: pictures at positions 1..count, all drawn at one size.
class ImageList : public QObject
{
    Q_OBJECT
public:
    explicit ImageList(QSize pictureSize = QSize(32, 32), QObject *parent = nullptr);

    QSize pictureSize() const { return m_size; }
    int count() const { return int(m_pictures.size()); }
    // Appends at the end; a picture of another size is scaled to the list's size.
    void add(const QPixmap &picture);
    // Puts another picture at position (1-based), scaled like an added one.
    void replace(int position, const QPixmap &picture);
    // Removes position (1-based); the later ones move up.
    void remove(int position);
    // Keeps the first count pictures, as removing the later ones one by one does.
    void truncate(int count);
    // The picture at position, or a null pixmap outside 1..count.
    QPixmap picture(int position) const;

    // The stored pictures of the folder list, positions 1 to StoredPictures, drawn from the
    // program's resources.
    void loadStoredPictures();
    static constexpr int StoredPictures = 16;

Q_SIGNALS:
    void changed();

private:
    QSize m_size;
    std::vector<QPixmap> m_pictures;
};
