#pragma once
// A client's own network manager, ended by the program's quit while the application still
// exists. The process-wide clients live in function statics, which go only after the
// application has; a manager that goes then leaves the request state of its worker thread
// behind. After the quit's close the manager is gone and get() answers nullptr.
#include <chrono>
#include <functional>
#include <vector>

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

    // An exchange on a connection of the client's own, outside the manager, aborted with
    // the replies (abortReplies, the quit's close) while it lasts.
    class Exchange {
    public:
        Exchange(NetworkAccess& access, std::function<void()> abort);
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

    private:
        friend class NetworkAccess;
        NetworkAccess& _access;
        std::function<void()> _abort;
    };

    // Aborts the replies and the exchanges on the wire now; the frames that wait on them resume with the abort,
    // and one of them may start another request, which stays.
    void abortReplies();

    // The quit, once the work in flight was waited out: aborts what is still on the wire,
    // waits up to the limit for the frames those aborts resume and lets their replies go,
    // then ends every manager.
    static void closeAll(std::chrono::milliseconds limit);

private:
    QPointer<QNetworkAccessManager> _manager;
    std::vector<Exchange*> _exchanges;
};
