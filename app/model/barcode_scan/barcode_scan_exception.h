#pragma once
// A camera start that failed for a reason the scan page explains to the user.
#include <exception>

#include "model/barcode_scan/barcode_scan_issue.h"

class BarcodeScanException : public std::exception {
public:
    explicit BarcodeScanException(BarcodeScanIssue issue) : _issue(issue) {}
    BarcodeScanIssue issue() const { return _issue; }
    const char* what() const noexcept override { return "camera scan failed"; }

private:
    BarcodeScanIssue _issue;
};
