#pragma once

// The widget side of the user tag list (foundation/kv_taglist.h): the
// painters and dialog helpers of TKVTags are defined here.

/// Makes the settings start-up give the tag dialogs TranslateTagsListForm as
/// their initialization callback. Programs with windows call it before
/// RunSettingsBootstrap (the bootstrap itself links no widgets).
void InstallTagsListFormTranslation();
