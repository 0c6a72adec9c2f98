#pragma once
// The host error a finished pack request failed with; a test failure when it did not fail
// that way.
#include <gtest/gtest.h>

#include "model/bms_script/pack_host_exception.h"
#include "support/sync_await.h"

template<typename T>
PackHostException packHostFailureOf(test_detail::Outcome<T>& outcome)
{
    try {
        test_detail::unwrap(outcome);
    } catch (const PackHostException& e) {
        return e;
    }
    ADD_FAILURE() << "the request did not fail with a host error";
    return PackHostException(QString(), QString());
}
