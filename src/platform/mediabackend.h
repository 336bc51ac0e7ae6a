#pragma once

// Chooses Qt Multimedia's GStreamer backend for this process unless QT_MEDIA_BACKEND already
// names one. Qt 6.4's ffmpeg backend crashes when there is no sound device; the GStreamer one
// plays to no sink then, its clock running on its own. Call it before the QApplication is made:
// Qt reads the variable when the first media object is created.
void chooseMediaBackend();
