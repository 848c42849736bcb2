#pragma once

#include "speaker/service.h"

namespace mirelune {

// The services every speaker object carries, each with its UPnP type name and control path. The program calls
// AVTransport, RenderingControl and ZoneGroupTopology; the others exist so that every speaker has them all.

class AVTransport final : public Service {
public:
    explicit AVTransport(ZonePlayer &player);
};

class RenderingControl final : public Service {
public:
    explicit RenderingControl(ZonePlayer &player);
};

class GroupRenderingControl final : public Service {
public:
    explicit GroupRenderingControl(ZonePlayer &player);
};

class ContentDirectory final : public Service {
public:
    explicit ContentDirectory(ZonePlayer &player);
};

class DeviceProperties final : public Service {
public:
    explicit DeviceProperties(ZonePlayer &player);
};

class ZoneGroupTopology final : public Service {
public:
    explicit ZoneGroupTopology(ZonePlayer &player);
};

class AlarmClock final : public Service {
public:
    explicit AlarmClock(ZonePlayer &player);
};

class SystemProperties final : public Service {
public:
    explicit SystemProperties(ZonePlayer &player);
};

class MusicServices final : public Service {
public:
    explicit MusicServices(ZonePlayer &player);
};

class AudioIn final : public Service {
public:
    explicit AudioIn(ZonePlayer &player);
};

} // namespace mirelune
