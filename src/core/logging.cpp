/*
 * Defines the Qt logging categories that qCWarning and its siblings take, under a shared dotted
 * prefix, so one filter rule such as mirelune.*=false covers them all.
 */
#include "core/logging.h"

Q_LOGGING_CATEGORY(lcRegistry, "mirelune.registry")
Q_LOGGING_CATEGORY(lcApp, "mirelune.app")
Q_LOGGING_CATEGORY(lcApi, "mirelune.api")
Q_LOGGING_CATEGORY(lcAuth, "mirelune.auth")
Q_LOGGING_CATEGORY(lcStore, "mirelune.store")
Q_LOGGING_CATEGORY(lcCrash, "mirelune.crash")
Q_LOGGING_CATEGORY(lcRemoteConfig, "mirelune.remoteconfig")
Q_LOGGING_CATEGORY(lcPlayback, "mirelune.playback")
Q_LOGGING_CATEGORY(lcRadio, "mirelune.radio")
Q_LOGGING_CATEGORY(lcPodcasts, "mirelune.podcasts")
Q_LOGGING_CATEGORY(lcRecordings, "mirelune.recordings")
