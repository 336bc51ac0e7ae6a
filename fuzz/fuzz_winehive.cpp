// Feeds arbitrary registry files to WineHive and checks what every hive it accepts must keep: the
// caps hold, every key is found again by its own path and every value by its own name, and
// damage stays within its lines (a key added after the content is read back whole; the blank
// line before it ends a hex list the content may leave open with a trailing '\').
#include "formats/winehive.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<WineHive::Hive> hive = WineHive::Hive::parse(content);
    if (!hive) {
        return 0;
    }
    check(hive->keyCount() >= 1 && hive->keyCount() <= WineHive::MaxKeys);
    check(hive->valueCount() <= WineHive::MaxValues);
    check(hive->key(u"") == &hive->root());
    qsizetype values = 0;
    for (const WineHive::Key &key : hive->keys()) {
        // each key is found below its parent; a few also by their whole path (a walk from the
        // root for every key of a deep chain would take most of the time)
        check(key.parent < 0 || hive->key(hive->keys()[size_t(key.parent)], key.name) == &key);
        if (&key - hive->keys().data() < 32) {
            check(hive->key(hive->pathOf(key)) == &key);
        }
        for (const WineHive::Value &value : key.values) {
            check(value.data.size() <= WineHive::MaxValueBytes);
            check(key.value(value.name) == &value);
            ++values;
        }
    }
    check(values == hive->valueCount());

    const std::optional<WineHive::Hive> extended
        = WineHive::Hive::parse(content + "\n\n[Fuzz\\\\Probe\\\\Key] 1\n#time=1\n\"Number\"=dword:0000002a\n@=\"t\\x00e9xt\"\n");
    if (!extended) {
        return 0; // the content filled the hive to its caps
    }
    const WineHive::Key *probe = extended->key(u"FUZZ\\probe\\KEY");
    check(probe != nullptr);
    const WineHive::Value *number = probe->value(u"number");
    check(number != nullptr && number->type == WineHive::Type::Dword && number->data == QByteArray("\x2a\0\0\0", 4));
    const WineHive::Value *text = probe->value(u"");
    check(text != nullptr && text->type == WineHive::Type::String && WineHive::textOf(text->data) == QStringLiteral(u"t\u00e9xt"));
    check(extended->key(u"fuzz\\probe") != nullptr);
    return 0;
}
