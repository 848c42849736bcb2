/*
 * Defines the four logging categories, each starting at info level, under names that logging rules
 * match.
 */
#include "speaker/speakerlogging.h"

Q_LOGGING_CATEGORY(lcSpeakerCore, "speaker.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSpeakerServices, "speaker.services", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSpeakerDiscovery, "speaker.discovery", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSpeakerZoneGroupState, "speaker.zonegroupstate", QtInfoMsg)
