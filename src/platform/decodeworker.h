#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

namespace FileOps {
class InputFile;
}
class RuntimeError;

// Decoding of whole image files by third-party libraries (ImageMagick for PCX, Sun raster, PICT,
// Photo CD, CALS, Photoshop, WMF, MacPaint, WordPerfect graphics and Targa; Ghostscript for EPS)
// in worker processes of their own (vexmira-worker), since such libraries may crash or spin on
// damaged input. A small pool of workers is kept; each runs under memory and CPU limits, and a
// watchdog here kills one that does not answer in time.
//
// The conversation with a worker is described in platform/workerprotocol.h: a SOCK_SEQPACKET
// socket pair per worker; the request carries the opened file (SCM_RIGHTS), its name and the
// wanted size; the reply carries the pixels in a sealed memfd, which is mapped here and becomes
// the image's memory without a copy.
namespace DecodeWorker {
struct Request
{
    QString path;
    // 0 by 0: the image's own size; else the image is scaled down, keeping its aspect, to fit
    // (Photo CD and EPS are decoded at the smaller scale to begin with)
    QSize maxSize;
    int timeoutMs = 5000;
    // with maxSize: scaled to exactly that size when the image is larger in both directions
    bool exact = false;
    // only this part of the image (in its own pixels; empty: the whole), before scaling
    QRect area = QRect();
    // the most pixels of the result; a larger one fails with 7 "Out of memory" before the worker
    // allocates it (0: the worker's own bounds only)
    qint64 maxPixels = 0;
    // the whole image at its own size when it holds at most maxPixels: area and maxSize apply
    // only to a larger one
    bool wholeWithinBound = false;
};

// An image decoded as requested: image shows the part `area` of a picture of fullSize.
struct Decoded
{
    QImage image;
    QSize fullSize;
    QRect area;
};

// The image of the file, decoded in a worker; blocks the calling thread only. Safe to call from
// several threads at once: each call has a worker of its own while it runs.
// Fails with 53 and the like when the file cannot be opened (RuntimeError::fromErrno), 7 "Out of
// memory" when the image is too big, 20009 "Invalid file format" with the decoder's reason when it
// cannot be decoded, and 20009 "...: the decoder stopped" when the worker crashed or did not answer
// within timeoutMs (the worker is then replaced). 445 when the worker program cannot be started.
QImage decode(const Request &request);
// Whether a failure of decode() is the decoder's verdict on the file's content (20009 with its
// reason), which decoding it again would only repeat; not so a worker that crashed or did not
// answer in time, a file that could not be opened, or too little memory.
bool isVerdictOnFile(const RuntimeError &error);
// The same, telling what part of which picture the image is.
Decoded decodePart(const Request &request);
// The same for a file already open (request.path names it, for the decoder's choice and the
// messages): a reader that sniffed the file hands on the very file it looked at.
Decoded decodePart(const FileOps::InputFile &file, const Request &request);

// The image held in bytes (a picture embedded in a document), decoded in a worker as a file of
// that content whose name is nameHint ("picture.wmf"): the name picks the decoder, which checks
// that the bytes are of its kind. Fails as decode() does.
QImage decodeBytes(const QByteArray &bytes, const QString &nameHint, const QSize &maxSize, int timeoutMs = 5000);

// The worker program; by default vexmira-worker next to the running program, or in
// ../tools/worker/ of a build tree's src/ or tests/ folder.
void setWorkerPath(const QString &path);
QString workerPath();

// At most this many workers; they start on demand and are kept. 0 (the default): as many as
// the cores this process may use (its affinity and its control group's quota), and no more than
// the memory budget holds at the largest use measured of one worker (its peak resident memory
// less the shared libraries' pages), 64 MB until one has been measured.
void setPoolSize(int count);
int poolSize();

struct Sizing
{
    int size = 0; // the workers there may be now
    int cores = 0; // the cores that can run them
    qint64 budgetBytes = 0; // the memory all the workers may take together
    qint64 largestWorkerBytes = 0; // the most that one worker was measured to take (0: none yet)
    bool automatic = true; // sized by the machine, not by setPoolSize
};
Sizing poolSizing();
// The memory all the workers may take together; by default (0) half of the memory available
// when the first worker was asked for. Forgets the workers' measured use.
void setMemoryBudget(qint64 bytes);

// How the workers have been busy since the last call: the most requests they worked on at once,
// the sum of the times from each request sent to its answer, and the number of requests.
struct Activity
{
    int peakBusy = 0;
    qint64 busyNs = 0;
    qint64 requests = 0;
};
Activity takeActivity();

// Ends the idle workers; those busy end when their answer arrives. Decoding afterwards starts
// new ones.
void shutdown();
} // namespace DecodeWorker
