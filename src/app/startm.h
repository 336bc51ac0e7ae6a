#pragma once

#include "app/starttarget.h"

// The start-up procedure: the root folder becomes the root volume's current folder, the main
// window is loaded and shown, and the first listing runs. A target given on the command line is
// listed first instead (its folder, with its file selected and previewed); one that cannot be
// opened leaves the listing as it would be without it, and its reason is reported once the window
// is shown.
void Main(const StartTarget &target = StartTarget());
