#pragma once
// A client's own network manager, ended by the program's quit while the application still
// exists. The process-wide clients live in function statics, which go only after the
// application has; a manager that goes then leaves the request state of its worker thread
// behind. After the quit's close the manager is gone and get() answers nullptr. Every
// manager takes the system's proxies (on Linux http_proxy, https_proxy and no_proxy, read
// at each request) and follows no redirect.
#include <chrono>

#include <QNetworkAccessManager>
#include <QPointer>

class NetworkAccess {
public:
    NetworkAccess();
    ~NetworkAccess();
    NetworkAccess(const NetworkAccess&) = delete;
    NetworkAccess& operator=(const NetworkAccess&) = delete;

    QNetworkAccessManager* get() const { return _manager.data(); }
    QNetworkAccessManager* operator->() const { return _manager.data(); }
    explicit operator bool() const { return !_manager.isNull(); }

    // Aborts the replies on the wire now; the frames that wait on them resume with the abort,
    // and one of them may start another request, which stays.
    void abortReplies();

    // The quit, once the work in flight was waited out: aborts what is still on the wire,
    // waits up to the limit for the frames those aborts resume and lets their replies go,
    // then ends every manager.
    static void closeAll(std::chrono::milliseconds limit);

private:
    QPointer<QNetworkAccessManager> _manager;
};
