#pragma once

// The name QStringDecoder knows a Windows or DOS code page by (437, 850, 1252, 10000 for the Mac
// Roman of old workbooks, ...); fallback for a page it does not list.
const char *codecOfCodePage(int codePage, const char *fallback);
