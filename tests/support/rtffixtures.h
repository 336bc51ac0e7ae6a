#pragma once

#include <QByteArray>

// A long report in rich text: paragraphs of some 80 bytes, each of seven pieces in their own
// formats (bold, a colour, another font); 200,000 of them make 16 MB. The last paragraph reads
// "Paragraph <count - 1> of the report: measured values stay within the limits."
QByteArray longReportRtf(int paragraphs);

// A small file whose model takes far more memory than the file: runs pieces of one letter, each
// in a format of its own.
QByteArray runBombRtf(qsizetype runs);
