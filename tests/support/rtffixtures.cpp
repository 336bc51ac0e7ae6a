#include "rtffixtures.h"

QByteArray longReportRtf(int paragraphs)
{
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red200\\green0\\blue0;}\n";
    rtf.reserve(qsizetype(paragraphs) * 90 + 200);
    for (int i = 0; i < paragraphs; ++i) {
        rtf += "\\pard Paragraph " + QByteArray::number(i) + " of the report: {\\b measured} values stay {\\cf1 within} the {\\f1 limits}.\\par\n";
    }
    rtf += "}";
    return rtf;
}

QByteArray runBombRtf(qsizetype runs)
{
    QByteArray rtf = "{\\rtf1 ";
    rtf.reserve(runs * 6 + 8);
    for (qsizetype i = 0; i < runs / 2; ++i) {
        rtf += "{\\b a}{\\i b}";
    }
    rtf += "}";
    return rtf;
}
