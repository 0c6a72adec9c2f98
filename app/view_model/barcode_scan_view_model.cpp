#include "view_model/barcode_scan_view_model.h"

BarcodeScanViewModel::BarcodeScanViewModel(std::unique_ptr<BarcodeScanCamera> camera, QObject* parent)
    : QObject(parent), _camera(std::move(camera))
{
    _cameras = _camera->cameras();
    connect(_camera.get(), &BarcodeScanCamera::failed, this, [this](BarcodeCameraProblem problem) {
        _problem = problem;
        Q_EMIT changed();
    });
    connect(_camera.get(), &BarcodeScanCamera::frameArrived, this, [this](const QImage& frame) {
        _lastFrame = frame;
        Q_EMIT frameChanged();
    });
    connect(_camera.get(), &BarcodeScanCamera::decoded, this, [this](const QString& text) {
        if (_decoded || _closed)
            return;
        _decoded = true;
        Q_EMIT decoded(text);
    });
}

BarcodeScanViewModel::~BarcodeScanViewModel() { dispose(); }

void BarcodeScanViewModel::start()
{
    if (_closed || !_camera)
        return;
    _problem.reset();
    _cameras = _camera->cameras();
    Q_EMIT changed();
    _camera->start(_selected);
}

void BarcodeScanViewModel::selectCamera(int index)
{
    if (_closed || index == _selected || index < 0 || index >= _cameras.size())
        return;
    _selected = index;
    start();
}

void BarcodeScanViewModel::close()
{
    if (!_closed) {
        _closed = true;
        try {
            if (_camera)
                _camera->stop();
        } catch (...) {
            _closeError = std::current_exception();
        }
        Q_EMIT changed();
    }
    if (_closeError)
        std::rethrow_exception(_closeError);
}

void BarcodeScanViewModel::dispose()
{
    try {
        close();
    } catch (...) {
    }
    _camera.reset();
}
