#include "controls/gstdecoders.h"

#include <gst/gst.h>
#include <gst/riff/riff-media.h>

namespace GstDecoders {
bool installed(GstCaps *caps)
{
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) {
        return false;
    }
    GList *decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    GList *taking = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    const bool found = taking != nullptr;
    gst_plugin_feature_list_free(taking);
    gst_plugin_feature_list_free(decoders);
    return found;
}

bool installedForWave(quint16 formatTag)
{
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    GstCaps *caps = gst_riff_create_audio_caps(formatTag, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const bool found = installed(caps);
    if (caps) {
        gst_caps_unref(caps);
    }
    return found;
}
} // namespace GstDecoders
