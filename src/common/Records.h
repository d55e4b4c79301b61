#pragma once

// Every program-wide record, its rollback copy, its reset procedures and the
// program-wide values, with the change list and the change pattern helper.
#include "common/ChangeList.h"
#include "common/FanRecords.h"
#include "common/FanUnitRecords.h"
#include "common/IPDGroupRecords.h"
#include "common/IPDongleRecords.h"
#include "common/RecordArray.h"
#include "common/RecordChange.h"
#include "common/SMTPRecords.h"
#include "common/SensorRecords.h"
#include "common/SystemRecords.h"
#include "common/UserRecords.h"
