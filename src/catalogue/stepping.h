#pragma once

class WorkRun;

// Back and Next: the previous or next file of the folder, in the file list's order, selected in
// the list and previewed without opening documents in other programs.
class Stepping
{
public:
    explicit Stepping(WorkRun &form);

    void SS1_Click();
    void SS2_Click();

private:
    // step: -1 back, +1 next
    void step(int direction);

    WorkRun &m_form;
};
