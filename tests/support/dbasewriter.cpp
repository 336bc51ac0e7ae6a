#include "dbasewriter.h"

#include <QDate>
#include <QDateTime>
#include <QStringEncoder>
#include <QTime>

#include <cmath>
#include <cstring>

namespace DbaseWriter {

namespace {

void putLe16(QByteArray &bytes, qsizetype at, quint32 value)
{
    bytes[at] = char(value & 0xff);
    bytes[at + 1] = char((value >> 8) & 0xff);
}

void putLe32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
    }
}

void putBe32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (8 * (3 - i))) & 0xff);
    }
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    putLe32(bytes, 0, value);
    return bytes;
}

bool isMemo(Flavour flavour, char type)
{
    return type == 'M' || type == 'G' || type == 'P' || (type == 'B' && flavour != Flavour::VisualFoxPro);
}

class MemoWriter
{
public:
    MemoWriter(Flavour flavour, int blockSize)
        : m_flavour(flavour), m_blockSize(blockSize > 0 ? blockSize : (flavour == Flavour::Dbase3 || flavour == Flavour::Dbase4 ? 512 : 64))
    {
        if (m_flavour == Flavour::Dbase3) {
            m_blockSize = 512;
        }
        m_bytes = QByteArray(512, '\0');
    }

    // Appends a memo and gives its block number.
    quint32 add(const QByteArray &data, bool text)
    {
        pad();
        const auto block = quint32(m_bytes.size() / m_blockSize);
        switch (m_flavour) {
        case Flavour::Dbase3:
            m_bytes += data;
            m_bytes += "\x1a\x1a";
            break;
        case Flavour::Dbase4: {
            QByteArray head("\xff\xff\x08\x00", 4);
            head += le32(quint32(data.size() + 8));
            m_bytes += head + data;
            m_bytes += "\x1f\x1a";
            break;
        }
        case Flavour::FoxPro2:
        case Flavour::VisualFoxPro: {
            QByteArray head(8, '\0');
            putBe32(head, 0, text ? 1 : 2);
            putBe32(head, 4, quint32(data.size()));
            m_bytes += head + data;
            break;
        }
        }
        return block;
    }

    QByteArray finish()
    {
        pad();
        const auto next = quint32(m_bytes.size() / m_blockSize);
        if (m_flavour == Flavour::FoxPro2 || m_flavour == Flavour::VisualFoxPro) {
            putBe32(m_bytes, 0, next);
            m_bytes[6] = char((m_blockSize >> 8) & 0xff);
            m_bytes[7] = char(m_blockSize & 0xff);
        } else {
            putLe32(m_bytes, 0, next);
            if (m_flavour == Flavour::Dbase4) {
                putLe16(m_bytes, 20, quint32(m_blockSize));
            }
        }
        return m_bytes;
    }

private:
    void pad()
    {
        const qsizetype rest = m_bytes.size() % m_blockSize;
        if (rest != 0) {
            m_bytes.append(m_blockSize - rest, '\0');
        }
    }

    Flavour m_flavour;
    int m_blockSize;
    QByteArray m_bytes;
};

QByteArray rightAligned(const QByteArray &text, int length)
{
    if (text.size() >= length) {
        return text.left(length);
    }
    return QByteArray(length - text.size(), ' ') + text;
}

} // namespace

const char *codecOf(uchar languageDriver)
{
    switch (languageDriver) {
    case 0x00:
    case 0x01:
        return "IBM437";
    case 0x02:
        return "IBM850";
    case 0x03:
    case 0x57:
        return "windows-1252";
    case 0x64:
        return "IBM852";
    case 0x65:
        return "IBM866";
    case 0x66:
        return "IBM865";
    case 0xC8:
        return "windows-1250";
    case 0xC9:
        return "windows-1251";
    default:
        return "IBM437";
    }
}

int standardLength(Flavour flavour, char type)
{
    switch (type) {
    case 'D':
        return 8;
    case 'L':
        return 1;
    case 'I':
        return 4;
    case 'Y':
    case 'T':
        return 8;
    case 'B':
        return flavour == Flavour::VisualFoxPro ? 8 : 10;
    case 'M':
    case 'G':
    case 'P':
        return flavour == Flavour::VisualFoxPro ? 4 : 10;
    default:
        return 10;
    }
}

Files write(const Table &table)
{
    bool hasMemo = false;
    for (const Field &field : table.fields) {
        hasMemo = hasMemo || isMemo(table.flavour, field.type);
    }
    uchar version = 0x03;
    switch (table.flavour) {
    case Flavour::Dbase3:
        version = hasMemo ? 0x83 : 0x03;
        break;
    case Flavour::Dbase4:
        version = hasMemo ? 0x8B : 0x03;
        break;
    case Flavour::FoxPro2:
        version = hasMemo ? 0xF5 : 0x03;
        break;
    case Flavour::VisualFoxPro:
        version = 0x30;
        break;
    }

    std::vector<int> lengths;
    int recordLength = 1;
    for (const Field &field : table.fields) {
        lengths.push_back(field.length >= 0 ? field.length : standardLength(table.flavour, field.type));
        recordLength += lengths.back();
    }
    const bool vfp = table.flavour == Flavour::VisualFoxPro;
    const int headerLength = 32 + 32 * int(table.fields.size()) + 1 + (vfp ? 263 : 0);

    QByteArray header(headerLength, '\0');
    header[0] = char(version);
    header[1] = char(124);
    header[2] = char(5);
    header[3] = char(17);
    putLe32(header, 4, quint32(table.records.size()));
    putLe16(header, 8, quint32(headerLength));
    putLe16(header, 10, quint32(recordLength));
    if (vfp && hasMemo) {
        header[28] = 0x02;
    }
    header[29] = char(table.languageDriver);
    int displacement = 1;
    for (size_t i = 0; i < table.fields.size(); ++i) {
        const Field &field = table.fields[i];
        const qsizetype at = 32 + 32 * qsizetype(i);
        std::memcpy(header.data() + at, field.name.constData(), size_t(std::min<qsizetype>(field.name.size(), 10)));
        header[at + 11] = field.type;
        if (vfp) {
            putLe32(header, at + 12, quint32(displacement));
        }
        header[at + 16] = char(lengths[i]);
        header[at + 17] = char(field.decimals);
        displacement += lengths[i];
    }
    header[32 + 32 * qsizetype(table.fields.size())] = '\x0d';

    QStringEncoder encoder(codecOf(table.languageDriver));
    MemoWriter memo(table.flavour, table.memoBlockSize);
    QByteArray records;
    for (const Record &record : table.records) {
        QByteArray bytes(1, record.deleted ? '*' : ' ');
        for (size_t i = 0; i < table.fields.size(); ++i) {
            const Field &field = table.fields[i];
            const int length = lengths[i];
            const QVariant value = i < record.values.size() ? record.values[i] : QVariant();
            QByteArray cell;
            if (isMemo(table.flavour, field.type)) {
                quint32 block = 0;
                if (!value.isNull()) {
                    const bool text = value.typeId() == QMetaType::QString;
                    block = memo.add(text ? QByteArray(encoder.encode(value.toString())) : value.toByteArray(), text && field.type == 'M');
                }
                if (length == 4) {
                    cell = le32(block);
                } else {
                    cell = block == 0 ? QByteArray(length, ' ') : rightAligned(QByteArray::number(block), length);
                }
            } else if (value.typeId() == QMetaType::QByteArray) {
                cell = value.toByteArray();
            } else {
                switch (field.type) {
                case 'C':
                    cell = encoder.encode(value.toString());
                    break;
                case 'N':
                case 'F':
                    if (value.isNull()) {
                        cell = QByteArray();
                    } else if (value.typeId() == QMetaType::QString) {
                        cell = rightAligned(value.toString().toLatin1(), length);
                    } else if (field.decimals == 0 && value.typeId() != QMetaType::Double) {
                        cell = rightAligned(QByteArray::number(value.toLongLong()), length);
                    } else {
                        cell = rightAligned(QByteArray::number(value.toDouble(), 'f', field.decimals), length);
                    }
                    break;
                case 'D':
                    cell = value.isNull() ? QByteArray() : value.toDate().toString(QStringLiteral("yyyyMMdd")).toLatin1();
                    break;
                case 'L':
                    cell = value.isNull() ? QByteArray("?") : QByteArray(value.toBool() ? "T" : "F");
                    break;
                case 'I':
                    cell = le32(quint32(value.toInt()));
                    break;
                case 'B': {
                    const double number = value.toDouble();
                    cell = QByteArray(reinterpret_cast<const char *>(&number), 8);
                    break;
                }
                case 'Y': {
                    const auto units = qint64(std::llround(value.toDouble() * 10000.0));
                    cell = QByteArray(reinterpret_cast<const char *>(&units), 8);
                    break;
                }
                case 'T': {
                    cell = QByteArray(8, '\0');
                    if (!value.isNull()) {
                        const QDateTime when = value.toDateTime();
                        putLe32(cell, 0, quint32(when.date().toJulianDay()));
                        putLe32(cell, 4, quint32(when.time().msecsSinceStartOfDay()));
                    }
                    break;
                }
                default:
                    break;
                }
            }
            cell = cell.left(length);
            if (cell.size() < length) {
                cell.append(length - cell.size(), field.type == 'I' || field.type == 'B' || field.type == 'Y' || field.type == 'T' ? '\0' : ' ');
            }
            bytes += cell;
        }
        records += bytes;
    }

    Files files;
    files.table = header + records + QByteArray(1, '\x1a');
    if (hasMemo) {
        files.memo = memo.finish();
        files.memoExtension = table.flavour == Flavour::Dbase3 || table.flavour == Flavour::Dbase4 ? QStringLiteral("dbt") : QStringLiteral("fpt");
    }
    return files;
}

} // namespace DbaseWriter
