#pragma once

// Helpers the benchmarks share: the clock, medians, verdicts, the command line, the worker.
#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace Bench {
using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline const char *verdict(bool pass)
{
    return pass ? "PASS" : "MISS";
}

// The "--name value" pairs of the command line: each name's handler takes its value and says
// whether it is a good one. False for a name without a handler, a name without a value, or a
// value its handler refuses.
using OptionHandlers = std::map<std::string_view, std::function<bool(const char *value)>>;
inline bool readOptions(int argc, char **argv, const OptionHandlers &handlers)
{
    for (int i = 1; i < argc; i += 2) {
        const auto handler = handlers.find(argv[i]);
        if (handler == handlers.end() || i + 1 >= argc || !handler->second(argv[i + 1])) {
            return false;
        }
    }
    return true;
}

// Handlers that store an option's value as it is: a number (0 when it is none) or a text.
inline std::function<bool(const char *value)> intOption(int &target)
{
    return [&target](const char *value) {
        target = std::atoi(value);
        return true;
    };
}
inline std::function<bool(const char *value)> textOption(QString &target)
{
    return [&target](const char *value) {
        target = QString::fromLocal8Bit(value);
        return true;
    };
}

// The decoding worker of this build tree: bench/<name>/ -> tools/worker/vexmira-worker.
inline QString buildTreeWorker()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/../../tools/worker/vexmira-worker");
    return QFileInfo(path).canonicalFilePath();
}
} // namespace Bench
