#pragma once
// Strict JSON reading and exact JSON writing of declared records (record.hpp).
#include "velsor/core/json_read.hpp"
#include "velsor/core/json_value.hpp"
#include "velsor/core/json_write.hpp"
