/*
 * Keeps the listeners in a registry that the stream owns and the subscriptions reference weakly,
 * so a subscription may outlive its stream. Publishing and closing walk a copied list of shared
 * entries, which lets callbacks change the registry while they are being called.
 */
#pragma once
// A broadcast of one task's updates, without memory: a listener sees only what is
// published after it subscribed. Closed once the task has ended; nothing follows then.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "model/bms_model/task/task_update.h"

template<typename P>
class TaskUpdateStream {
public:
    using Listener = std::function<void(const TaskUpdate<P>&)>;
    using DoneListener = std::function<void()>;

private:
    struct Entry {
        Listener onUpdate;
        DoneListener onDone;
        // Cleared on cancel, so that a listener cancelled by an earlier one in the same round is
        // skipped although the snapshot still holds it.
        bool active = true;
    };
    struct Registry {
        std::map<std::uint64_t, std::shared_ptr<Entry>> entries;
        // Ids only grow and the map is ordered by id, so listeners are called in the order they
        // subscribed.
        std::uint64_t nextId = 0;
        bool closed = false;
    };

public:
    // Ends the listening when cancelled or dropped.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<Registry> registry, std::uint64_t id) : _registry(std::move(registry)), _id(id) {}
        // Moving empties the source's weak pointer, so its destructor cancels nothing.
        Subscription(Subscription&& other) noexcept : _registry(std::move(other._registry)), _id(other._id) {}
        Subscription& operator=(Subscription&& other) noexcept
        {
            if (this != &other) {
                cancel();
                _registry = std::move(other._registry);
                _id = other._id;
            }
            return *this;
        }
        ~Subscription() { cancel(); }
        void cancel()
        {
            // Emptying the pointer first makes a second cancel do nothing.
            if (auto registry = std::exchange(_registry, {}).lock()) {
                if (auto it = registry->entries.find(_id); it != registry->entries.end()) {
                    it->second->active = false;
                    registry->entries.erase(it);
                }
            }
        }

    private:
        std::weak_ptr<Registry> _registry;
        std::uint64_t _id = 0;
    };

    // onDone runs when the stream closes (at once when it is closed already).
    [[nodiscard]] Subscription subscribe(Listener onUpdate, DoneListener onDone = {})
    {
        if (_registry->closed) {
            if (onDone)
                onDone();
            return {};
        }
        const auto id = _registry->nextId++;
        _registry->entries.emplace(id, std::make_shared<Entry>(Entry{std::move(onUpdate), std::move(onDone)}));
        return Subscription(_registry, id);
    }

    bool isClosed() const { return _registry->closed; }
    std::size_t listenerCount() const { return _registry->entries.size(); }

    // For the task's execution record only.
    void publish(const TaskUpdate<P>& update)
    {
        if (_registry->closed)
            return;
        // A listener added during this round gets the next update, not this one. The snapshot also
        // keeps a listener's function alive while it cancels itself.
        for (const auto& entry : snapshot()) {
            if (entry->active && entry->onUpdate)
                entry->onUpdate(update);
        }
    }
    void close()
    {
        if (_registry->closed)
            return;
        // Set before the callbacks run: a subscribe from within one gets its onDone at once, and a
        // nested close returns.
        _registry->closed = true;
        auto entries = snapshot();
        _registry->entries.clear();
        for (const auto& entry : entries) {
            if (entry->active && entry->onDone)
                entry->onDone();
            // If a listener closed the stream during a publish, this stops the remaining listeners
            // of that round from being updated.
            entry->active = false;
        }
    }

private:
    // Listeners may subscribe or cancel while being called.
    std::vector<std::shared_ptr<Entry>> snapshot() const
    {
        std::vector<std::shared_ptr<Entry>> entries;
        entries.reserve(_registry->entries.size());
        for (const auto& [id, entry] : _registry->entries)
            entries.push_back(entry);
        return entries;
    }

    std::shared_ptr<Registry> _registry = std::make_shared<Registry>();
};
