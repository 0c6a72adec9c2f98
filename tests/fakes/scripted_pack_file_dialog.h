#pragma once
// Answers the pack host's file dialogs in the user's place: each answer queued is a chosen
// path or none (cancelled); with no answer queued the dialog stays open until close().
#include <deque>
#include <optional>
#include <vector>

#include "core/async_one_shot.h"
#include "model/bms_script/pack_file_dialog.h"

class ScriptedPackFileDialog : public PackFileDialog {
public:
    std::deque<std::optional<QString>> answers;
    std::vector<QStringList> openedWith;
    std::vector<QString> suggestedNames;

    bool showing() const { return _open.has_value(); }
    void close(std::optional<QString> path)
    {
        if (_open)
            std::exchange(_open, std::nullopt)->resolve(std::move(path));
    }

    QCoro::Task<std::optional<QString>> openPath(QStringList extensions) override
    {
        openedWith.push_back(extensions);
        co_return co_await answer();
    }
    QCoro::Task<std::optional<QString>> savePath(QString suggestedName) override
    {
        suggestedNames.push_back(suggestedName);
        co_return co_await answer();
    }

private:
    QCoro::Task<std::optional<QString>> answer()
    {
        if (!answers.empty()) {
            std::optional<QString> next = answers.front();
            answers.pop_front();
            co_return next;
        }
        AsyncOneShot<std::optional<QString>> shot;
        _open = shot;
        const std::optional<std::optional<QString>> chosen = co_await shot.wait();
        co_return chosen ? *chosen : std::nullopt;
    }

    std::optional<AsyncOneShot<std::optional<QString>>> _open;
};
