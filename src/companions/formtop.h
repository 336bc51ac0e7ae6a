#pragma once

#include <QWidget>

#include <functional>

class PictureBox;
class ProgressLabel;
class QPushButton;

// The "Information" window of the disk search: which name is sought in which folder, over a
// background picture, with a button that cancels the search. It is a window of its own, never
// modal: the main window stays usable while it is up. It exists only while it is loaded;
// unloading it (the button, closing the window, the search's end) clears FindActive and so
// stops a running search.
class FormTop : public QWidget
{
    Q_OBJECT
public:
    // The loaded window, or null.
    static FormTop *loaded();
    // The loaded window, loading it (Form_Load) first when it is not.
    static FormTop &load();
    // Unloads the loaded window, if there is one (Form_Unload, then it goes away).
    static void unload();

    // For tests: runs whenever the window is loaded, right after its Form_Load.
    static void setLoadHookForTesting(std::function<void(FormTop &)> hook);

    // Shows the window, not modal and without an owner.
    void Show();

    void Form_Load();
    void Form_Unload(int &Cancel);
    void Command1_Click();

    ProgressLabel *Label1 = nullptr;
    PictureBox *FXBack = nullptr;
    QPushButton *Command1 = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    FormTop();
    ~FormTop() override;
};
