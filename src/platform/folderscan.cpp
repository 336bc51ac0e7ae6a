#include "folderscan.h"

#include "fileops.h"
#include "formats/runtimeerror.h"
#include "wildcard.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {
std::atomic<int> s_minimumReadMs{0};

std::shared_ptr<const FolderContents> readNow(const QString &path)
{
    if (const int delay = s_minimumReadMs.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    auto contents = std::make_shared<FolderContents>();
    contents->path = path;
    std::vector<FileOps::FolderEntry> entries = FileOps::readFolder(path);
    contents->files.reserve(qsizetype(entries.size()));
    for (FileOps::FolderEntry &entry : entries) {
        if (entry.hidden) {
            continue;
        }
        if (entry.isFolder) {
            contents->folders.append(std::move(entry.name));
        } else if (entry.isFile) {
            contents->files.append(std::move(entry.name));
        }
    }
    entries.clear();
    entries.shrink_to_fit();
    sortNames(contents->folders);
    sortNames(contents->files);
    return contents;
}
} // namespace

std::shared_ptr<const FolderContents> FolderScan::read(const QString &path)
{
    using namespace std::chrono_literals;
    std::future<std::shared_ptr<const FolderContents>> pending = std::async(std::launch::async, readNow, path);
    // most folders are read before the first wait ends; only big ones let events through
    if (pending.wait_for(8ms) != std::future_status::ready) {
        while (pending.wait_for(4ms) != std::future_status::ready) {
            QCoreApplication::processEvents();
        }
    }
    return pending.get();
}

void FolderScan::setMinimumReadTimeForTesting(int milliseconds)
{
    s_minimumReadMs = milliseconds;
}
