#pragma once
// The root of the view tree: it hands the application-wide objects to every view, each
// by its type, created when a view first asks for it and kept until the process ends.
#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

#include <QObject>

class CloudConfigViewModel;
class QWidget;
class ThemeProvider;

class AppWithProviders : public QObject {
    Q_OBJECT
public:
    explicit AppWithProviders(ThemeProvider& themeProvider, QObject* parent = nullptr);
    ~AppWithProviders() override;

    // The object of type T, obtained on the first request. Throws std::logic_error for a
    // type the root does not provide.
    template<typename T>
    T& read()
    {
        Entry& entry = find(typeid(T));
        if (!entry.object)
            entry.object = entry.obtain();
        return *static_cast<T*>(entry.object);
    }
    template<typename T>
    bool provides() const
    {
        for (const auto& [type, entry] : _entries)
            if (type == std::type_index(typeid(T)))
                return true;
        return false;
    }
    // Whether the object of type T exists yet.
    template<typename T>
    bool isCreated() const
    {
        for (const auto& [type, entry] : _entries)
            if (type == std::type_index(typeid(T)))
                return entry.object != nullptr;
        return false;
    }

    // The root of the frame that holds the context (the last one made when it has none).
    static AppWithProviders& of(const QWidget* context);

private:
    struct Entry {
        std::function<void*()> obtain;
        void* object = nullptr;
    };
    template<typename T>
    void provide(std::function<T&()> obtain)
    {
        _entries.emplace_back(std::type_index(typeid(T)), Entry{[obtain] { return static_cast<void*>(&obtain()); }});
    }
    Entry& find(const std::type_info& type);

    std::vector<std::pair<std::type_index, Entry>> _entries; // in the order they are handed down
    std::unique_ptr<CloudConfigViewModel> _cloudConfig;       // the root's own, made on first read
};
