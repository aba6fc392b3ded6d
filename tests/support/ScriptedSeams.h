// Scripted fakes of the seams for tests: they record what was shown and answer
// with what the test queued.
#pragma once

#include "ui/BackgroundWork.h"
#include "ui/MessageBoxSeam.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvinka::ui {

class ScriptedMessageBox : public MessageBoxSeam {
public:
    void ShowMessage(const std::string& text) override
    {
        shown.push_back(text);
        if (onShow) onShow(text);
    }
    std::vector<std::string> shown;
    // Runs while the "box is open", e.g. to let events in as a modal box would.
    std::function<void(const std::string&)> onShow;
};

class ScriptedErrorBox : public ErrorBoxSeam {
public:
    void ShowError(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

class ScriptedOpenDialog : public OpenDialogSeam {
public:
    void SetInitialDir(const std::string& dir) override { initialDir = dir; }
    void SetFilter(const std::string& f) override { filter = f; }
    bool Execute() override
    {
        ++executed;
        if (onExecute) onExecute();
        if (answers.empty() || !answers.front()) {
            if (!answers.empty()) answers.pop_front();
            return false;
        }
        fileName = *answers.front();
        answers.pop_front();
        return true;
    }
    std::string FileName() const override { return fileName; }

    // Each entry answers one Execute(): a path confirms, nullopt cancels;
    // an empty queue cancels.
    std::deque<std::optional<std::string>> answers;
    std::function<void()> onExecute;
    std::string initialDir, filter, fileName;
    int executed = 0;
};

// Runs the work where it stands, as no window would, and counts the runs:
// which runner a layer handed its work to.
class CountingWork : public BackgroundWorkSeam {
public:
    void Run(const std::function<void(WorkProgress&)>& work) override
    {
        ++runs;
        WorkProgress progress;
        work(progress);
    }
    int runs = 0;
};

}  // namespace zorvinka::ui
