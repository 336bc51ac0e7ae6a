#pragma once

#include <QtGlobal>

typedef struct _GstCaps GstCaps;

// What GStreamer's registry can decode, so that a stream it refuses can be told apart: a codec
// with no decoder installed, or a damaged stream of one it has.
namespace GstDecoders {
// Whether a decoder of at least marginal rank takes caps (false for no caps, empty or any).
bool installed(GstCaps *caps);
// Whether a decoder is installed for the sound of a wave file of that format tag.
bool installedForWave(quint16 formatTag);
} // namespace GstDecoders
