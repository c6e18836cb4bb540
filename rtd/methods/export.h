#pragma once

/// Marks one of the few names the plug-in exports; everything else is hidden.
#define ORVO_RTD_EXPORT __attribute__((visibility("default")))
