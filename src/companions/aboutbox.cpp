#include "aboutbox.h"

// The About box comes with its artwork and buttons; until then the command shows nothing.
void showAboutBox(QWidget *owner)
{
    (void)owner;
}
