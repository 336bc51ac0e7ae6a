#pragma once

// The start-up procedure: the root folder becomes the root volume's current folder, the main
// window is loaded and shown, and the first listing runs.
void Main();
