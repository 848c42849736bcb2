#pragma once

// Fakes of every platform service, wired the way the composition root wires the real ones, so that a registry in
// a test never reaches the user's keyring, settings, sound device, folders or networks.
//
//   TestPlatform platform;
//   ServiceRegistry registry(platform.overrides({overrideWithValue(apiBaseUrlProvider, peer.baseUrl())}));
//   platform.prefs->setValue(...);   platform.engine()->report(...);
//
// The test's own overrides follow the platform's, and a later override of an entry replaces an earlier one, so a
// test gives its own engine, clock or store the same way.

#include "core/serviceregistry.h"
#include "platform/appdirectories.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "support/fakeaudioengine.h"
#include "support/fakebrowser.h"
#include "support/fakedownloadmanager.h"
#include "support/fakefilepicker.h"
#include "support/fakenetwork.h"

#include <QList>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace mirelune {

class TestPlatform {
public:
    TestPlatform();
    ~TestPlatform();
    TestPlatform(const TestPlatform &) = delete;
    TestPlatform &operator=(const TestPlatform &) = delete;

    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<FakeFilePicker> files = std::make_shared<FakeFilePicker>();
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    std::shared_ptr<FakeDownloadManager> downloads = std::make_shared<FakeDownloadManager>();
    // Documents, support, cache and temporary folders, all inside one temporary folder removed with this object.
    AppDirectories directories;

    // The engine made last (the playback controller's), null before the first.
    FakeAudioEngine *engine() const;

    // Overrides for every platform entry, followed by `own`.
    std::vector<Override> overrides(std::vector<Override> own = {}) const;

private:
    QTemporaryDir m_root;
    std::shared_ptr<QList<QPointer<FakeAudioEngine>>> m_engines = std::make_shared<QList<QPointer<FakeAudioEngine>>>();
};

} // namespace mirelune
