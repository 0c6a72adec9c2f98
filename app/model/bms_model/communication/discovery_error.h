#pragma once
// Why a transport's search can list nothing that could be opened: the vendor CAN library
// is unusable, or Bluetooth has no adapter or is off. The search fails with it at once; the
// device panel model ends the search and shows the reason.
#include <stdexcept>
#include <string>

enum class DiscoveryFailure {
    vendorLibraryMissing,
    vendorLibraryPathNotAbsolute,
    vendorLibraryNotUsable,
    bluetoothAdapterMissing,
    bluetoothOff,
    searchFailed, // any other failure of a search
};

class DiscoveryError : public std::runtime_error {
public:
    // The detail is for the log: never a path or a deployment value.
    DiscoveryError(DiscoveryFailure failure, const std::string& detail) : std::runtime_error(detail), _failure(failure) {}
    DiscoveryFailure failure() const { return _failure; }

private:
    DiscoveryFailure _failure;
};
