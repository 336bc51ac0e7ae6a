#pragma once

class QWidget;

// Shows the About box modally over owner, with owner's icon; returns when it is closed.
void showAboutBox(QWidget *owner);
