#pragma once
// Host names for a test that must resolve a name as the system does (no resolver seam):
// the current test runs again in a process of its own, in a private mount namespace whose
// /etc/hosts is a file that holds only the given lines. The machine's own file stays as it
// is, and no name ever goes to a DNS server. Needs root and unshare(1).
#include <QByteArray>
#include <QString>

namespace named_hosts {

enum class Run {
    inside,      // this is the process with the names: do the test's work
    done,        // the process with the names ran the test; its result was reported here
    unavailable, // no such process can be made here (reason())
};

// Call first in the test (or through NAMED_HOSTS_OR_RETURN): GTEST_SKIP on unavailable,
// return on done.
Run runWith(const QByteArray& hostsLines);
QString reason();

} // namespace named_hosts

// Goes on in the process with the names only.
#define NAMED_HOSTS_OR_RETURN(lines)                                                                  \
    switch (named_hosts::runWith(lines)) {                                                           \
    case named_hosts::Run::unavailable: GTEST_SKIP() << named_hosts::reason().toStdString();         \
    case named_hosts::Run::done: return;                                                             \
    case named_hosts::Run::inside: break;                                                            \
    }
