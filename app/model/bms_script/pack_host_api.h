#pragma once
// What answers the host requests of a pack page: one method name, its parameters and the
// context of the session on whose behalf it runs. Fails with PackHostException.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"

class PackRequestContext;

class PackHostApi {
public:
    virtual ~PackHostApi() = default;
    virtual QCoro::Task<Json> request(QString method, Json params, PackRequestContext context) = 0;
    // Gives up for good whatever the host still holds for its sessions.
    virtual void dispose() {}
};
