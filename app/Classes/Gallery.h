// One picture of every custom view and picture of the player, laid out with captions: the quick
// way to look at the whole look at once (zephrola --headless --gallery FILE).
#pragma once

#include <QString>

// Renders the gallery into a PNG file at `pngPath`; false when it could not be written.
bool writeGallery(const QString& pngPath);
