/* Records that the device-table readers fill. Each is a binary interface with callers
 * outside the system: the listed fields sit at fixed offsets (little-endian), reserved
 * bytes between them belong to the caller and are never written by a reader. A caller's
 * own record may be longer; it must reach at least the end of the last field here. */
#ifndef QX_DEVTABLES_RECORDS_H
#define QX_DEVTABLES_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "dt_api.h"

/* Row of d_real_dr_data. */
typedef struct DR_DATA_ST {
    /* Eight bytes in front of the value put pressure at offset 8. That is a multiple of 4, so the
       compiler adds no padding of its own. In this header the number in a ucReserved name is the
       offset at which that gap starts, which makes it the quickest check after an edit: the field
       after a gap sits at that number plus the array length, here 0 + 8. */
    uint8_t ucReserved0[8];
    int32_t pressure;
} DR_DATA_ST;
/* The size is part of the contract as well as the offsets: 8 + 4 = 12 is the least memory a caller
   must provide. A changed type, a moved field or a resized gap stops the build of a source that
   includes this header, in C through _Static_assert and in C++ through static_assert, instead of
   shifting data in callers that were built earlier. */
DT_ASSERT(sizeof(DR_DATA_ST) == 12, "size of DR_DATA_ST");
DT_ASSERT(offsetof(DR_DATA_ST, pressure) == 8, "DR_DATA_ST.pressure");

/* Row of d_real_dr_status. */
typedef struct DR_STATUS_ST {
    /* The record is one byte with alignment 1, so it may start at any address. Widening this field
       to an int would make a reader write three bytes past what a caller built for the one-byte
       record has reserved. */
    uint8_t link_status;
} DR_STATUS_ST;
DT_ASSERT(sizeof(DR_STATUS_ST) == 1, "size of DR_STATUS_ST");
DT_ASSERT(offsetof(DR_STATUS_ST, link_status) == 0, "DR_STATUS_ST.link_status");

/* Row of d_eguard_status. */
typedef struct EGUARD_STATUS_ST {
    /* Same one-byte shape as DR_STATUS_ST, but the field is spelled linkStatus here and
       link_status there, so code written for one record does not compile against the other without
       renaming. */
    uint8_t linkStatus;
} EGUARD_STATUS_ST;
DT_ASSERT(sizeof(EGUARD_STATUS_ST) == 1, "size of EGUARD_STATUS_ST");
DT_ASSERT(offsetof(EGUARD_STATUS_ST, linkStatus) == 0, "EGUARD_STATUS_ST.linkStatus");

/* Row of d_real_relay_data. */
typedef struct RELAY_DATA_ST {
    /* A caller that wants just the two status bytes must still pass a buffer of 6859 bytes,
       because they lie at its end: 6857 and 6858. The odd offset needs no padding, since the
       record consists of bytes alone and has alignment 1. */
    uint8_t ucReserved0[6857];
    /* Link status comes first and status_f second in this record; SW_STATUS_ST has the same two
       names in the opposite order. Copying the pair as two raw bytes from one record to the other
       would swap them, so copy by name. */
    uint8_t link_status;
    uint8_t status_f;
} RELAY_DATA_ST;
DT_ASSERT(sizeof(RELAY_DATA_ST) == 6859, "size of RELAY_DATA_ST");
DT_ASSERT(offsetof(RELAY_DATA_ST, link_status) == 6857, "RELAY_DATA_ST.link_status");
DT_ASSERT(offsetof(RELAY_DATA_ST, status_f) == 6858, "RELAY_DATA_ST.status_f");

/* Row of d_real_sw_status. */
typedef struct SW_STATUS_ST {
    /* status_f is byte 0 and link_status byte 1, the reverse of the order in RELAY_DATA_ST. Both
       are uint8_t, so neither the compiler nor the size check of 2 would notice an exchange; the
       two offset asserts are what catches it. */
    uint8_t status_f;
    uint8_t link_status;
} SW_STATUS_ST;
DT_ASSERT(sizeof(SW_STATUS_ST) == 2, "size of SW_STATUS_ST");
DT_ASSERT(offsetof(SW_STATUS_ST, status_f) == 0, "SW_STATUS_ST.status_f");
DT_ASSERT(offsetof(SW_STATUS_ST, link_status) == 1, "SW_STATUS_ST.link_status");

/* Row of d_real_th_data. */
typedef struct TH_DATA_ST {
    uint8_t ucReserved0[8];
    /* Temperature at 8 and humidity at 12 are signed 32-bit words, so a reading below zero keeps
       its sign. The record has alignment 4; a caller that carves it out of a byte buffer must
       start it at an address divisible by 4. */
    int32_t temp_f;
    int32_t humi_f;
} TH_DATA_ST;
DT_ASSERT(sizeof(TH_DATA_ST) == 16, "size of TH_DATA_ST");
DT_ASSERT(offsetof(TH_DATA_ST, temp_f) == 8, "TH_DATA_ST.temp_f");
DT_ASSERT(offsetof(TH_DATA_ST, humi_f) == 12, "TH_DATA_ST.humi_f");

/* Row of d_real_th_status. */
typedef struct TH_STATUS_ST {
    uint8_t link_status;
    /* One byte between link_status and over_temp. Without it over_temp would slide from offset 2
       to 1 and every later field would follow it down by one. */
    uint8_t ucReserved1[1];
    uint8_t over_temp;
    uint8_t low_temp;
    /* Thirty bytes from offset 4 separate the temperature flags from the humidity flags: 4 + 30 =
       34 is over_humi. The last flag is byte 35, hence the record length of 36. */
    uint8_t ucReserved4[30];
    uint8_t over_humi;
    uint8_t low_humi;
} TH_STATUS_ST;
DT_ASSERT(sizeof(TH_STATUS_ST) == 36, "size of TH_STATUS_ST");
DT_ASSERT(offsetof(TH_STATUS_ST, link_status) == 0, "TH_STATUS_ST.link_status");
DT_ASSERT(offsetof(TH_STATUS_ST, over_temp) == 2, "TH_STATUS_ST.over_temp");
DT_ASSERT(offsetof(TH_STATUS_ST, low_temp) == 3, "TH_STATUS_ST.low_temp");
DT_ASSERT(offsetof(TH_STATUS_ST, over_humi) == 34, "TH_STATUS_ST.over_humi");
DT_ASSERT(offsetof(TH_STATUS_ST, low_humi) == 35, "TH_STATUS_ST.low_humi");

/* Row of d_real_ac_data. */
typedef struct AC_DATA_ST {
    /* Unlike ROOM_AC_DATA_ST, which has five return-air and five outlet temperatures, this record
       has three of each. The difference moves the fields behind them, so the two records cannot be
       cast into one another even though many names match: iCoilInWaterTemp is at 32 here and at 48
       there. */
    uint8_t ucReserved0[8];
    int32_t re_air_temp1;
    int32_t re_air_temp2;
    int32_t re_air_temp3;
    int32_t out_air_temp1;
    int32_t out_air_temp2;
    int32_t out_air_temp3;
    int32_t iCoilInWaterTemp;
    int32_t iCoilOutWaterTemp;
    /* Bytes 40 to 47 stay with the caller, and the humidity block starts at 48. They are declared
       as an array because removing the line would move iReturnAirHumi and all that follows it down
       by eight. */
    uint8_t ucReserved40[8];
    /* The first return and supply humidity carry no digit here, while ROOM_AC_DATA_ST calls its
       first ones iReturnAirHumi1 and iSupplyAirHumi1. Code meant for both records has to allow for
       the two spellings. */
    int32_t iReturnAirHumi;
    int32_t iReturnAirHumi2;
    int32_t iReturnAirHumi3;
    int32_t iSupplyAirHumi;
    int32_t iSupplyAirHumi2;
    int32_t iSupplyAirHumi3;
    int32_t iFilterDiffPress;
    int32_t iWaterFlow;
    int32_t iAisleDiffPress;
    /* Four bytes from 84 to 87. ROOM_AC_DATA_ST has a real field, iReturnAirDiffPress, at the
       matching place between iAisleDiffPress and iCoolCapa; in this record a reader leaves the
       word alone. */
    uint8_t ucReserved84[4];
    int32_t iCoolCapa;
    int32_t iServerTemp;
    /* Twenty-four bytes from 96 on, so that iDoubleSupplyPower starts at 120. From there to the
       end the record has no further gap: 31 words of 4 bytes give 120 + 124 = 244. */
    uint8_t ucReserved96[24];
    int32_t iDoubleSupplyPower;
    int32_t iTotalPower;
    /* iInternalFanSpeed at 128 and in_fan_speed at 184 are two separate fields, as are
       out_air_temp1 at 20 and out_Temp at 220. Choose by offset and column, not by the likeness of
       the names. */
    int32_t iInternalFanSpeed;
    int32_t innerFan;
    int32_t heater;
    /* The ui prefix does not mean unsigned here: uiHeater2, uiElecHumi, uiRunStatus, uiRefrige and
       uiDeHumi are int32_t like their neighbours. Changing one to uint32_t would pass the size and
       offset checks but change how callers compare and print negative values. */
    int32_t uiHeater2;
    int32_t uiElecHumi;
    int32_t compresser;
    int32_t outerFan;
    int32_t uiRunStatus;
    int32_t uiRefrige;
    int32_t uiDeHumi;
    int32_t iWaterValve;
    /* This field directly follows iWaterValve, at 172. ROOM_AC_DATA_ST puts five more words
       between the two, so from here on a field found in both records lies 64 bytes further on in
       the room record: code_req 172 and 236, out_heat_stat 240 and 304. */
    int32_t code_req;
    int32_t dehumi_req;
    int32_t comp_speed;
    int32_t in_fan_speed;
    int32_t out_fan_speed;
    int32_t ele_expa_valve;
    int32_t over_heat;
    int32_t dewpoint_temp;
    int32_t exha_temp;
    int32_t inha_temp;
    int32_t cond_press;
    int32_t low_press;
    int32_t out_Temp;
    int32_t imp_temp;
    int32_t work_stat;
    int32_t compress_stat;
    int32_t t_humi_stat;
    int32_t out_heat_stat;
} AC_DATA_ST;
/* 244 is the end of out_heat_stat at 240 plus its 4 bytes, and a multiple of the alignment 4, so
   there is no tail padding. A new field at the end would raise the least buffer size for callers
   that already exist, and one in the middle would move the offsets below it. */
DT_ASSERT(sizeof(AC_DATA_ST) == 244, "size of AC_DATA_ST");
DT_ASSERT(offsetof(AC_DATA_ST, re_air_temp1) == 8, "AC_DATA_ST.re_air_temp1");
DT_ASSERT(offsetof(AC_DATA_ST, re_air_temp2) == 12, "AC_DATA_ST.re_air_temp2");
DT_ASSERT(offsetof(AC_DATA_ST, re_air_temp3) == 16, "AC_DATA_ST.re_air_temp3");
DT_ASSERT(offsetof(AC_DATA_ST, out_air_temp1) == 20, "AC_DATA_ST.out_air_temp1");
DT_ASSERT(offsetof(AC_DATA_ST, out_air_temp2) == 24, "AC_DATA_ST.out_air_temp2");
DT_ASSERT(offsetof(AC_DATA_ST, out_air_temp3) == 28, "AC_DATA_ST.out_air_temp3");
DT_ASSERT(offsetof(AC_DATA_ST, iCoilInWaterTemp) == 32, "AC_DATA_ST.iCoilInWaterTemp");
DT_ASSERT(offsetof(AC_DATA_ST, iCoilOutWaterTemp) == 36, "AC_DATA_ST.iCoilOutWaterTemp");
DT_ASSERT(offsetof(AC_DATA_ST, iReturnAirHumi) == 48, "AC_DATA_ST.iReturnAirHumi");
DT_ASSERT(offsetof(AC_DATA_ST, iReturnAirHumi2) == 52, "AC_DATA_ST.iReturnAirHumi2");
DT_ASSERT(offsetof(AC_DATA_ST, iReturnAirHumi3) == 56, "AC_DATA_ST.iReturnAirHumi3");
DT_ASSERT(offsetof(AC_DATA_ST, iSupplyAirHumi) == 60, "AC_DATA_ST.iSupplyAirHumi");
DT_ASSERT(offsetof(AC_DATA_ST, iSupplyAirHumi2) == 64, "AC_DATA_ST.iSupplyAirHumi2");
DT_ASSERT(offsetof(AC_DATA_ST, iSupplyAirHumi3) == 68, "AC_DATA_ST.iSupplyAirHumi3");
DT_ASSERT(offsetof(AC_DATA_ST, iFilterDiffPress) == 72, "AC_DATA_ST.iFilterDiffPress");
DT_ASSERT(offsetof(AC_DATA_ST, iWaterFlow) == 76, "AC_DATA_ST.iWaterFlow");
DT_ASSERT(offsetof(AC_DATA_ST, iAisleDiffPress) == 80, "AC_DATA_ST.iAisleDiffPress");
DT_ASSERT(offsetof(AC_DATA_ST, iCoolCapa) == 88, "AC_DATA_ST.iCoolCapa");
DT_ASSERT(offsetof(AC_DATA_ST, iServerTemp) == 92, "AC_DATA_ST.iServerTemp");
DT_ASSERT(offsetof(AC_DATA_ST, iDoubleSupplyPower) == 120, "AC_DATA_ST.iDoubleSupplyPower");
DT_ASSERT(offsetof(AC_DATA_ST, iTotalPower) == 124, "AC_DATA_ST.iTotalPower");
DT_ASSERT(offsetof(AC_DATA_ST, iInternalFanSpeed) == 128, "AC_DATA_ST.iInternalFanSpeed");
DT_ASSERT(offsetof(AC_DATA_ST, innerFan) == 132, "AC_DATA_ST.innerFan");
DT_ASSERT(offsetof(AC_DATA_ST, heater) == 136, "AC_DATA_ST.heater");
DT_ASSERT(offsetof(AC_DATA_ST, uiHeater2) == 140, "AC_DATA_ST.uiHeater2");
DT_ASSERT(offsetof(AC_DATA_ST, uiElecHumi) == 144, "AC_DATA_ST.uiElecHumi");
DT_ASSERT(offsetof(AC_DATA_ST, compresser) == 148, "AC_DATA_ST.compresser");
DT_ASSERT(offsetof(AC_DATA_ST, outerFan) == 152, "AC_DATA_ST.outerFan");
DT_ASSERT(offsetof(AC_DATA_ST, uiRunStatus) == 156, "AC_DATA_ST.uiRunStatus");
DT_ASSERT(offsetof(AC_DATA_ST, uiRefrige) == 160, "AC_DATA_ST.uiRefrige");
DT_ASSERT(offsetof(AC_DATA_ST, uiDeHumi) == 164, "AC_DATA_ST.uiDeHumi");
DT_ASSERT(offsetof(AC_DATA_ST, iWaterValve) == 168, "AC_DATA_ST.iWaterValve");
DT_ASSERT(offsetof(AC_DATA_ST, code_req) == 172, "AC_DATA_ST.code_req");
DT_ASSERT(offsetof(AC_DATA_ST, dehumi_req) == 176, "AC_DATA_ST.dehumi_req");
DT_ASSERT(offsetof(AC_DATA_ST, comp_speed) == 180, "AC_DATA_ST.comp_speed");
DT_ASSERT(offsetof(AC_DATA_ST, in_fan_speed) == 184, "AC_DATA_ST.in_fan_speed");
DT_ASSERT(offsetof(AC_DATA_ST, out_fan_speed) == 188, "AC_DATA_ST.out_fan_speed");
DT_ASSERT(offsetof(AC_DATA_ST, ele_expa_valve) == 192, "AC_DATA_ST.ele_expa_valve");
DT_ASSERT(offsetof(AC_DATA_ST, over_heat) == 196, "AC_DATA_ST.over_heat");
DT_ASSERT(offsetof(AC_DATA_ST, dewpoint_temp) == 200, "AC_DATA_ST.dewpoint_temp");
DT_ASSERT(offsetof(AC_DATA_ST, exha_temp) == 204, "AC_DATA_ST.exha_temp");
DT_ASSERT(offsetof(AC_DATA_ST, inha_temp) == 208, "AC_DATA_ST.inha_temp");
DT_ASSERT(offsetof(AC_DATA_ST, cond_press) == 212, "AC_DATA_ST.cond_press");
DT_ASSERT(offsetof(AC_DATA_ST, low_press) == 216, "AC_DATA_ST.low_press");
DT_ASSERT(offsetof(AC_DATA_ST, out_Temp) == 220, "AC_DATA_ST.out_Temp");
DT_ASSERT(offsetof(AC_DATA_ST, imp_temp) == 224, "AC_DATA_ST.imp_temp");
DT_ASSERT(offsetof(AC_DATA_ST, work_stat) == 228, "AC_DATA_ST.work_stat");
DT_ASSERT(offsetof(AC_DATA_ST, compress_stat) == 232, "AC_DATA_ST.compress_stat");
DT_ASSERT(offsetof(AC_DATA_ST, t_humi_stat) == 236, "AC_DATA_ST.t_humi_stat");
DT_ASSERT(offsetof(AC_DATA_ST, out_heat_stat) == 240, "AC_DATA_ST.out_heat_stat");

/* Row of d_real_room_ac_data. */
typedef struct ROOM_AC_DATA_ST {
    /* The room record starts like AC_DATA_ST, with eight caller bytes, and re_air_temp1 to
       re_air_temp3 have equal offsets in both. They part at offset 20, which is re_air_temp4 here
       and out_air_temp1 there. */
    uint8_t ucReserved0[8];
    int32_t re_air_temp1;
    int32_t re_air_temp2;
    int32_t re_air_temp3;
    int32_t re_air_temp4;
    int32_t re_air_temp5;
    int32_t out_air_temp1;
    int32_t out_air_temp2;
    int32_t out_air_temp3;
    int32_t out_air_temp4;
    int32_t out_air_temp5;
    int32_t iCoilInWaterTemp;
    int32_t iCoilOutWaterTemp;
    /* Eight bytes from 56 to 63. The ten temperatures and the two coil water temperatures take 12
       x 4 = 48 bytes from offset 8, which ends at 56; the gap then puts the five return humidities
       at 64. */
    uint8_t ucReserved56[8];
    int32_t iReturnAirHumi1;
    int32_t iReturnAirHumi2;
    int32_t iReturnAirHumi3;
    int32_t iReturnAirHumi4;
    int32_t iReturnAirHumi5;
    int32_t iSupplyAirHumi1;
    int32_t iSupplyAirHumi2;
    int32_t iSupplyAirHumi3;
    int32_t iSupplyAirHumi4;
    int32_t iSupplyAirHumi5;
    int32_t iFilterDiffPress;
    int32_t iWaterFlow;
    int32_t iAisleDiffPress;
    int32_t iReturnAirDiffPress;
    int32_t iCoolCapa;
    int32_t iServerTemp;
    /* Thirty-two bytes here against 24 at the same place in AC_DATA_ST. Both the start (128
       against 96) and the length differ, so iDoubleSupplyPower is at 160 here and at 120 there. */
    uint8_t ucReserved128[32];
    int32_t iDoubleSupplyPower;
    int32_t iTotalPower;
    int32_t iInternalFanSpeed;
    int32_t innerFan;
    int32_t heater;
    int32_t uiHeater2;
    /* This four-byte gap behind uiHeater2 has no counterpart in AC_DATA_ST. It changes the
       distance between the two records from 40 bytes (heater 136 and 176) to 44 (uiElecHumi 144
       and 188), so no single shift converts one layout into the other. */
    uint8_t ucReserved184[4];
    int32_t uiElecHumi;
    int32_t compresser;
    int32_t outerFan;
    int32_t uiRunStatus;
    int32_t uiRefrige;
    int32_t uiDeHumi;
    int32_t iWaterValve;
    /* The five words from ElecEdgeHumi to RefriStatus, at 216 to 232, exist in the room record
       alone. They are inserted in the middle of the run, not appended, and push code_req to 236. */
    int32_t ElecEdgeHumi;
    int32_t ElecMag;
    int32_t IFCold;
    int32_t IRHumi;
    int32_t RefriStatus;
    int32_t code_req;
    int32_t dehumi_req;
    int32_t comp_speed;
    int32_t in_fan_speed;
    int32_t out_fan_speed;
    int32_t ele_expa_valve;
    int32_t over_heat;
    int32_t dewpoint_temp;
    int32_t exha_temp;
    int32_t inha_temp;
    int32_t cond_press;
    int32_t low_press;
    int32_t out_Temp;
    int32_t imp_temp;
    int32_t work_stat;
    int32_t compress_stat;
    int32_t t_humi_stat;
    int32_t out_heat_stat;
    /* From OutAirTemp at 308 on, the fields have no counterpart in AC_DATA_ST. They are 17 words,
       which lead to the end of the record: 308 + 68 = 376. */
    int32_t OutAirTemp;
    int32_t OutAirHumi;
    int32_t HumiCurCheck;
    int32_t VolCheck;
    int32_t IFoutAirTemp;
    int32_t IFinAirTemp;
    int32_t SysHighVol1;
    int32_t SysHighVol2;
    int32_t SysLowVol1;
    int32_t SysLowVol2;
    int32_t SysWater_temp1;
    int32_t SysWater_temp2;
    int32_t Inhale_temp1;
    int32_t Inhale_temp2;
    int32_t Exhale_temp1;
    int32_t Exhale_temp2;
    int32_t IFPumpOutAirTemp;
} ROOM_AC_DATA_ST;
/* From uiElecHumi at 188 to the end there is no gap: 47 words, 188 + 188 = 376. When a field is
   added or removed, this assert and the offset asserts after that place have to change together,
   and callers have to be rebuilt with them. */
DT_ASSERT(sizeof(ROOM_AC_DATA_ST) == 376, "size of ROOM_AC_DATA_ST");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, re_air_temp1) == 8, "ROOM_AC_DATA_ST.re_air_temp1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, re_air_temp2) == 12, "ROOM_AC_DATA_ST.re_air_temp2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, re_air_temp3) == 16, "ROOM_AC_DATA_ST.re_air_temp3");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, re_air_temp4) == 20, "ROOM_AC_DATA_ST.re_air_temp4");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, re_air_temp5) == 24, "ROOM_AC_DATA_ST.re_air_temp5");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, out_air_temp1) == 28, "ROOM_AC_DATA_ST.out_air_temp1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, out_air_temp2) == 32, "ROOM_AC_DATA_ST.out_air_temp2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, out_air_temp3) == 36, "ROOM_AC_DATA_ST.out_air_temp3");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, out_air_temp4) == 40, "ROOM_AC_DATA_ST.out_air_temp4");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, out_air_temp5) == 44, "ROOM_AC_DATA_ST.out_air_temp5");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iCoilInWaterTemp) == 48, "ROOM_AC_DATA_ST.iCoilInWaterTemp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iCoilOutWaterTemp) == 52, "ROOM_AC_DATA_ST.iCoilOutWaterTemp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iReturnAirHumi1) == 64, "ROOM_AC_DATA_ST.iReturnAirHumi1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iReturnAirHumi2) == 68, "ROOM_AC_DATA_ST.iReturnAirHumi2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iReturnAirHumi3) == 72, "ROOM_AC_DATA_ST.iReturnAirHumi3");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iReturnAirHumi4) == 76, "ROOM_AC_DATA_ST.iReturnAirHumi4");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iReturnAirHumi5) == 80, "ROOM_AC_DATA_ST.iReturnAirHumi5");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iSupplyAirHumi1) == 84, "ROOM_AC_DATA_ST.iSupplyAirHumi1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iSupplyAirHumi2) == 88, "ROOM_AC_DATA_ST.iSupplyAirHumi2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iSupplyAirHumi3) == 92, "ROOM_AC_DATA_ST.iSupplyAirHumi3");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iSupplyAirHumi4) == 96, "ROOM_AC_DATA_ST.iSupplyAirHumi4");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iSupplyAirHumi5) == 100, "ROOM_AC_DATA_ST.iSupplyAirHumi5");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iFilterDiffPress) == 104, "ROOM_AC_DATA_ST.iFilterDiffPress");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iWaterFlow) == 108, "ROOM_AC_DATA_ST.iWaterFlow");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iAisleDiffPress) == 112, "ROOM_AC_DATA_ST.iAisleDiffPress");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iReturnAirDiffPress) == 116, "ROOM_AC_DATA_ST.iReturnAirDiffPress");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iCoolCapa) == 120, "ROOM_AC_DATA_ST.iCoolCapa");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iServerTemp) == 124, "ROOM_AC_DATA_ST.iServerTemp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iDoubleSupplyPower) == 160, "ROOM_AC_DATA_ST.iDoubleSupplyPower");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iTotalPower) == 164, "ROOM_AC_DATA_ST.iTotalPower");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iInternalFanSpeed) == 168, "ROOM_AC_DATA_ST.iInternalFanSpeed");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, innerFan) == 172, "ROOM_AC_DATA_ST.innerFan");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, heater) == 176, "ROOM_AC_DATA_ST.heater");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, uiHeater2) == 180, "ROOM_AC_DATA_ST.uiHeater2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, uiElecHumi) == 188, "ROOM_AC_DATA_ST.uiElecHumi");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, compresser) == 192, "ROOM_AC_DATA_ST.compresser");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, outerFan) == 196, "ROOM_AC_DATA_ST.outerFan");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, uiRunStatus) == 200, "ROOM_AC_DATA_ST.uiRunStatus");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, uiRefrige) == 204, "ROOM_AC_DATA_ST.uiRefrige");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, uiDeHumi) == 208, "ROOM_AC_DATA_ST.uiDeHumi");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, iWaterValve) == 212, "ROOM_AC_DATA_ST.iWaterValve");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, ElecEdgeHumi) == 216, "ROOM_AC_DATA_ST.ElecEdgeHumi");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, ElecMag) == 220, "ROOM_AC_DATA_ST.ElecMag");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, IFCold) == 224, "ROOM_AC_DATA_ST.IFCold");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, IRHumi) == 228, "ROOM_AC_DATA_ST.IRHumi");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, RefriStatus) == 232, "ROOM_AC_DATA_ST.RefriStatus");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, code_req) == 236, "ROOM_AC_DATA_ST.code_req");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, dehumi_req) == 240, "ROOM_AC_DATA_ST.dehumi_req");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, comp_speed) == 244, "ROOM_AC_DATA_ST.comp_speed");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, in_fan_speed) == 248, "ROOM_AC_DATA_ST.in_fan_speed");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, out_fan_speed) == 252, "ROOM_AC_DATA_ST.out_fan_speed");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, ele_expa_valve) == 256, "ROOM_AC_DATA_ST.ele_expa_valve");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, over_heat) == 260, "ROOM_AC_DATA_ST.over_heat");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, dewpoint_temp) == 264, "ROOM_AC_DATA_ST.dewpoint_temp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, exha_temp) == 268, "ROOM_AC_DATA_ST.exha_temp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, inha_temp) == 272, "ROOM_AC_DATA_ST.inha_temp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, cond_press) == 276, "ROOM_AC_DATA_ST.cond_press");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, low_press) == 280, "ROOM_AC_DATA_ST.low_press");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, out_Temp) == 284, "ROOM_AC_DATA_ST.out_Temp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, imp_temp) == 288, "ROOM_AC_DATA_ST.imp_temp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, work_stat) == 292, "ROOM_AC_DATA_ST.work_stat");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, compress_stat) == 296, "ROOM_AC_DATA_ST.compress_stat");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, t_humi_stat) == 300, "ROOM_AC_DATA_ST.t_humi_stat");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, out_heat_stat) == 304, "ROOM_AC_DATA_ST.out_heat_stat");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, OutAirTemp) == 308, "ROOM_AC_DATA_ST.OutAirTemp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, OutAirHumi) == 312, "ROOM_AC_DATA_ST.OutAirHumi");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, HumiCurCheck) == 316, "ROOM_AC_DATA_ST.HumiCurCheck");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, VolCheck) == 320, "ROOM_AC_DATA_ST.VolCheck");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, IFoutAirTemp) == 324, "ROOM_AC_DATA_ST.IFoutAirTemp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, IFinAirTemp) == 328, "ROOM_AC_DATA_ST.IFinAirTemp");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, SysHighVol1) == 332, "ROOM_AC_DATA_ST.SysHighVol1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, SysHighVol2) == 336, "ROOM_AC_DATA_ST.SysHighVol2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, SysLowVol1) == 340, "ROOM_AC_DATA_ST.SysLowVol1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, SysLowVol2) == 344, "ROOM_AC_DATA_ST.SysLowVol2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, SysWater_temp1) == 348, "ROOM_AC_DATA_ST.SysWater_temp1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, SysWater_temp2) == 352, "ROOM_AC_DATA_ST.SysWater_temp2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, Inhale_temp1) == 356, "ROOM_AC_DATA_ST.Inhale_temp1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, Inhale_temp2) == 360, "ROOM_AC_DATA_ST.Inhale_temp2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, Exhale_temp1) == 364, "ROOM_AC_DATA_ST.Exhale_temp1");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, Exhale_temp2) == 368, "ROOM_AC_DATA_ST.Exhale_temp2");
DT_ASSERT(offsetof(ROOM_AC_DATA_ST, IFPumpOutAirTemp) == 372, "ROOM_AC_DATA_ST.IFPumpOutAirTemp");

/* Row of d_real_ac_status. */
typedef struct AC_STATUS_ST {
    /* Every member of this record is one byte, so the compiler never pads and the gaps are exactly
       the declared arrays. An offset is the sum of the lengths before it; a gap that is one byte
       too long or too short moves all later flags by one. */
    uint8_t link_st;
    uint8_t re_a_t_sen;
    /* Two bytes each follow re_a_t_sen, out_a_t_sen, re_a_h_sen and out_temphumi, so these fields
       step by three: 1, 4, 7, 10, and infan comes at 13. ROOM_AC_STATUS_ST has gaps of four bytes
       after the first two and of two after the others. */
    uint8_t ucReserved2[2];
    uint8_t out_a_t_sen;
    uint8_t ucReserved5[2];
    uint8_t re_a_h_sen;
    uint8_t ucReserved8[2];
    uint8_t out_temphumi;
    uint8_t ucReserved11[2];
    uint8_t infan;
    /* Eight bytes, 14 to 21, lie between infan and power. Readers leave them as the caller set
       them, so a caller that inspects the whole record should fill it with a known value first. */
    uint8_t ucReserved14[8];
    uint8_t power;
    /* This one-byte gap separates power at 22 from water_fault at 24. The room record has no gap
       there (26 and 27), which changes the distance between the two layouts from 4 bytes to 3. */
    uint8_t ucReserved23[1];
    uint8_t water_fault;
    uint8_t ucReserved25[1];
    uint8_t intest;
    uint8_t leak;
    uint8_t uiHighCondenWater;
    uint8_t ucReserved29[5];
    uint8_t uiACPowerDown;
    uint8_t uiDCPowerDown;
    uint8_t fi_pre_fault;
    /* Byte 37 is reserved here. In the room record the matching byte, 40, is the field
       AirflowLost, so the neighbours fi_pre_fault and filter keep the same distance in both. */
    uint8_t ucReserved37[1];
    uint8_t filter;
    uint8_t in_watertmp;
    uint8_t out_watertmp;
    uint8_t pole_l_cur;
    uint8_t pole_h_cur;
    uint8_t pole_h_wat;
    uint8_t h_p_vol;
    uint8_t l_p_vol;
    /* Six bytes from 46 put abn_p_off at 52; the next gap, twelve bytes from 54, puts refre_sys at
       66. Both gaps have the same length in ROOM_AC_STATUS_ST, which is why that stretch differs
       by a constant 3 bytes. */
    uint8_t ucReserved46[6];
    uint8_t abn_p_off;
    uint8_t diff_sens;
    uint8_t ucReserved54[12];
    uint8_t refre_sys;
    uint8_t h_pres;
    uint8_t l_pres;
    uint8_t ex_temp;
    /* h_temp and l_temp at 70 and 71 are not the only pair of that kind: m_h_temp is at 78, and
       out_high_temp and out_low_temp are at 700 and 701. All are separate fields of the same type,
       so a mix-up compiles without a word. */
    uint8_t h_temp;
    uint8_t l_temp;
    uint8_t h_humi;
    uint8_t l_humi;
    uint8_t l_vol_sen;
    uint8_t inhale_sen;
    uint8_t coil_anfre;
    uint8_t l_heat;
    uint8_t m_h_temp;
    uint8_t m_h_vol;
    uint8_t m_l_vol;
    /* l_vol_lock at 81 and lowvol_lock at 703 are two different fields in spite of the
       near-identical names. Merging them or using one for the other would read a byte more than
       600 places away. */
    uint8_t l_vol_lock;
    uint8_t m_lack_pha;
    uint8_t m_fault;
    uint8_t m_h_cur;
    uint8_t pre_sen;
    uint8_t ex_sen;
    uint8_t temp_sen;
    uint8_t ex_temp_lock;
    uint8_t h_vol_lock;
    /* The largest gap of the record: 576 bytes from 90 to 665, so that watervalve is at 666. A
       caller that shortens its own declaration of this record to the flags before the gap hands
       over too little memory, because the reader stores up to byte 709. */
    uint8_t ucReserved90[576];
    uint8_t watervalve;
    /* Thirty-one bytes from 667 to 697. The twelve flags behind it run without a gap from
       ais_diff_lowpress at 698 to master_lost at 709, the last byte of the 710. */
    uint8_t ucReserved667[31];
    uint8_t ais_diff_lowpress;
    uint8_t ais_diff_highpress;
    uint8_t out_high_temp;
    uint8_t out_low_temp;
    uint8_t packmaint_warn;
    uint8_t lowvol_lock;
    uint8_t comp_fault;
    uint8_t ele_heat_prote;
    uint8_t cocurr_fan_fault;
    uint8_t out_mach_fault;
    uint8_t slave_lost;
    uint8_t master_lost;
} AC_STATUS_ST;
/* The size equals the offset of master_lost plus one, 709 + 1. With alignment 1 an array of these
   records would have a stride of 710 with nothing rounded up. */
DT_ASSERT(sizeof(AC_STATUS_ST) == 710, "size of AC_STATUS_ST");
DT_ASSERT(offsetof(AC_STATUS_ST, link_st) == 0, "AC_STATUS_ST.link_st");
DT_ASSERT(offsetof(AC_STATUS_ST, re_a_t_sen) == 1, "AC_STATUS_ST.re_a_t_sen");
DT_ASSERT(offsetof(AC_STATUS_ST, out_a_t_sen) == 4, "AC_STATUS_ST.out_a_t_sen");
DT_ASSERT(offsetof(AC_STATUS_ST, re_a_h_sen) == 7, "AC_STATUS_ST.re_a_h_sen");
DT_ASSERT(offsetof(AC_STATUS_ST, out_temphumi) == 10, "AC_STATUS_ST.out_temphumi");
DT_ASSERT(offsetof(AC_STATUS_ST, infan) == 13, "AC_STATUS_ST.infan");
DT_ASSERT(offsetof(AC_STATUS_ST, power) == 22, "AC_STATUS_ST.power");
DT_ASSERT(offsetof(AC_STATUS_ST, water_fault) == 24, "AC_STATUS_ST.water_fault");
DT_ASSERT(offsetof(AC_STATUS_ST, intest) == 26, "AC_STATUS_ST.intest");
DT_ASSERT(offsetof(AC_STATUS_ST, leak) == 27, "AC_STATUS_ST.leak");
DT_ASSERT(offsetof(AC_STATUS_ST, uiHighCondenWater) == 28, "AC_STATUS_ST.uiHighCondenWater");
DT_ASSERT(offsetof(AC_STATUS_ST, uiACPowerDown) == 34, "AC_STATUS_ST.uiACPowerDown");
DT_ASSERT(offsetof(AC_STATUS_ST, uiDCPowerDown) == 35, "AC_STATUS_ST.uiDCPowerDown");
DT_ASSERT(offsetof(AC_STATUS_ST, fi_pre_fault) == 36, "AC_STATUS_ST.fi_pre_fault");
DT_ASSERT(offsetof(AC_STATUS_ST, filter) == 38, "AC_STATUS_ST.filter");
DT_ASSERT(offsetof(AC_STATUS_ST, in_watertmp) == 39, "AC_STATUS_ST.in_watertmp");
DT_ASSERT(offsetof(AC_STATUS_ST, out_watertmp) == 40, "AC_STATUS_ST.out_watertmp");
DT_ASSERT(offsetof(AC_STATUS_ST, pole_l_cur) == 41, "AC_STATUS_ST.pole_l_cur");
DT_ASSERT(offsetof(AC_STATUS_ST, pole_h_cur) == 42, "AC_STATUS_ST.pole_h_cur");
DT_ASSERT(offsetof(AC_STATUS_ST, pole_h_wat) == 43, "AC_STATUS_ST.pole_h_wat");
DT_ASSERT(offsetof(AC_STATUS_ST, h_p_vol) == 44, "AC_STATUS_ST.h_p_vol");
DT_ASSERT(offsetof(AC_STATUS_ST, l_p_vol) == 45, "AC_STATUS_ST.l_p_vol");
DT_ASSERT(offsetof(AC_STATUS_ST, abn_p_off) == 52, "AC_STATUS_ST.abn_p_off");
DT_ASSERT(offsetof(AC_STATUS_ST, diff_sens) == 53, "AC_STATUS_ST.diff_sens");
DT_ASSERT(offsetof(AC_STATUS_ST, refre_sys) == 66, "AC_STATUS_ST.refre_sys");
DT_ASSERT(offsetof(AC_STATUS_ST, h_pres) == 67, "AC_STATUS_ST.h_pres");
DT_ASSERT(offsetof(AC_STATUS_ST, l_pres) == 68, "AC_STATUS_ST.l_pres");
DT_ASSERT(offsetof(AC_STATUS_ST, ex_temp) == 69, "AC_STATUS_ST.ex_temp");
DT_ASSERT(offsetof(AC_STATUS_ST, h_temp) == 70, "AC_STATUS_ST.h_temp");
DT_ASSERT(offsetof(AC_STATUS_ST, l_temp) == 71, "AC_STATUS_ST.l_temp");
DT_ASSERT(offsetof(AC_STATUS_ST, h_humi) == 72, "AC_STATUS_ST.h_humi");
DT_ASSERT(offsetof(AC_STATUS_ST, l_humi) == 73, "AC_STATUS_ST.l_humi");
DT_ASSERT(offsetof(AC_STATUS_ST, l_vol_sen) == 74, "AC_STATUS_ST.l_vol_sen");
DT_ASSERT(offsetof(AC_STATUS_ST, inhale_sen) == 75, "AC_STATUS_ST.inhale_sen");
DT_ASSERT(offsetof(AC_STATUS_ST, coil_anfre) == 76, "AC_STATUS_ST.coil_anfre");
DT_ASSERT(offsetof(AC_STATUS_ST, l_heat) == 77, "AC_STATUS_ST.l_heat");
DT_ASSERT(offsetof(AC_STATUS_ST, m_h_temp) == 78, "AC_STATUS_ST.m_h_temp");
DT_ASSERT(offsetof(AC_STATUS_ST, m_h_vol) == 79, "AC_STATUS_ST.m_h_vol");
DT_ASSERT(offsetof(AC_STATUS_ST, m_l_vol) == 80, "AC_STATUS_ST.m_l_vol");
DT_ASSERT(offsetof(AC_STATUS_ST, l_vol_lock) == 81, "AC_STATUS_ST.l_vol_lock");
DT_ASSERT(offsetof(AC_STATUS_ST, m_lack_pha) == 82, "AC_STATUS_ST.m_lack_pha");
DT_ASSERT(offsetof(AC_STATUS_ST, m_fault) == 83, "AC_STATUS_ST.m_fault");
DT_ASSERT(offsetof(AC_STATUS_ST, m_h_cur) == 84, "AC_STATUS_ST.m_h_cur");
DT_ASSERT(offsetof(AC_STATUS_ST, pre_sen) == 85, "AC_STATUS_ST.pre_sen");
DT_ASSERT(offsetof(AC_STATUS_ST, ex_sen) == 86, "AC_STATUS_ST.ex_sen");
DT_ASSERT(offsetof(AC_STATUS_ST, temp_sen) == 87, "AC_STATUS_ST.temp_sen");
DT_ASSERT(offsetof(AC_STATUS_ST, ex_temp_lock) == 88, "AC_STATUS_ST.ex_temp_lock");
DT_ASSERT(offsetof(AC_STATUS_ST, h_vol_lock) == 89, "AC_STATUS_ST.h_vol_lock");
DT_ASSERT(offsetof(AC_STATUS_ST, watervalve) == 666, "AC_STATUS_ST.watervalve");
DT_ASSERT(offsetof(AC_STATUS_ST, ais_diff_lowpress) == 698, "AC_STATUS_ST.ais_diff_lowpress");
DT_ASSERT(offsetof(AC_STATUS_ST, ais_diff_highpress) == 699, "AC_STATUS_ST.ais_diff_highpress");
DT_ASSERT(offsetof(AC_STATUS_ST, out_high_temp) == 700, "AC_STATUS_ST.out_high_temp");
DT_ASSERT(offsetof(AC_STATUS_ST, out_low_temp) == 701, "AC_STATUS_ST.out_low_temp");
DT_ASSERT(offsetof(AC_STATUS_ST, packmaint_warn) == 702, "AC_STATUS_ST.packmaint_warn");
DT_ASSERT(offsetof(AC_STATUS_ST, lowvol_lock) == 703, "AC_STATUS_ST.lowvol_lock");
DT_ASSERT(offsetof(AC_STATUS_ST, comp_fault) == 704, "AC_STATUS_ST.comp_fault");
DT_ASSERT(offsetof(AC_STATUS_ST, ele_heat_prote) == 705, "AC_STATUS_ST.ele_heat_prote");
DT_ASSERT(offsetof(AC_STATUS_ST, cocurr_fan_fault) == 706, "AC_STATUS_ST.cocurr_fan_fault");
DT_ASSERT(offsetof(AC_STATUS_ST, out_mach_fault) == 707, "AC_STATUS_ST.out_mach_fault");
DT_ASSERT(offsetof(AC_STATUS_ST, slave_lost) == 708, "AC_STATUS_ST.slave_lost");
DT_ASSERT(offsetof(AC_STATUS_ST, master_lost) == 709, "AC_STATUS_ST.master_lost");

/* Row of d_real_room_ac_status. */
typedef struct ROOM_AC_STATUS_ST {
    /* The same kind of record as AC_STATUS_ST with largely the same names, but laid out for more
       sensors. The offsets agree for the first two flags alone; out_a_t_sen is already at 6 here
       and at 4 there, so the two types must not be cast into each other. */
    uint8_t link_st;
    uint8_t re_a_t_sen;
    uint8_t ucReserved2[4];
    uint8_t out_a_t_sen;
    uint8_t ucReserved7[4];
    uint8_t re_a_h_sen;
    uint8_t ucReserved12[2];
    uint8_t out_temphumi;
    uint8_t ucReserved15[2];
    uint8_t infan;
    uint8_t ucReserved18[8];
    uint8_t power;
    /* From water_fault to h_vol_lock each field that both records have lies 3 bytes further on
       here than in AC_STATUS_ST: water_fault 27 and 24, filter 41 and 38, h_vol_lock 92 and 89. */
    uint8_t water_fault;
    uint8_t ucReserved28[1];
    uint8_t intest;
    uint8_t leak;
    uint8_t uiHighCondenWater;
    uint8_t ucReserved32[5];
    uint8_t uiACPowerDown;
    uint8_t uiDCPowerDown;
    uint8_t fi_pre_fault;
    /* A named flag at 40, in the place where AC_STATUS_ST keeps the reserved byte 37. Code that
       fills a common structure from both records has no source for this value in the other one. */
    uint8_t AirflowLost;
    uint8_t filter;
    uint8_t in_watertmp;
    uint8_t out_watertmp;
    uint8_t pole_l_cur;
    uint8_t pole_h_cur;
    uint8_t pole_h_wat;
    uint8_t h_p_vol;
    uint8_t l_p_vol;
    uint8_t ucReserved49[6];
    uint8_t abn_p_off;
    uint8_t diff_sens;
    uint8_t ucReserved57[12];
    uint8_t refre_sys;
    uint8_t h_pres;
    uint8_t l_pres;
    uint8_t ex_temp;
    uint8_t h_temp;
    uint8_t l_temp;
    uint8_t h_humi;
    uint8_t l_humi;
    uint8_t l_vol_sen;
    uint8_t inhale_sen;
    uint8_t coil_anfre;
    uint8_t l_heat;
    uint8_t m_h_temp;
    uint8_t m_h_vol;
    uint8_t m_l_vol;
    uint8_t l_vol_lock;
    uint8_t m_lack_pha;
    uint8_t m_fault;
    uint8_t m_h_cur;
    uint8_t pre_sen;
    uint8_t ex_sen;
    uint8_t temp_sen;
    uint8_t ex_temp_lock;
    uint8_t h_vol_lock;
    /* 832 bytes from 93 to 924, against 576 in AC_STATUS_ST. The extra 256 bytes turn the shift of
       3 into 259: watervalve is at 925 here and at 666 there, master_lost at 968 and 709. */
    uint8_t ucReserved93[832];
    uint8_t watervalve;
    uint8_t ucReserved926[31];
    uint8_t ais_diff_lowpress;
    uint8_t ais_diff_highpress;
    uint8_t out_high_temp;
    uint8_t out_low_temp;
    uint8_t packmaint_warn;
    uint8_t lowvol_lock;
    uint8_t comp_fault;
    uint8_t ele_heat_prote;
    uint8_t cocurr_fan_fault;
    uint8_t out_mach_fault;
    uint8_t slave_lost;
    uint8_t master_lost;
    /* The nine flags from SysShortCyc at 969 to TranFreqLock at 977 are found in the room record
       alone. They are appended after master_lost, so they leave the offsets of the shared fields
       as they are. */
    uint8_t SysShortCyc;
    uint8_t SysColdCellDriBoard;
    uint8_t IRHumiAbn;
    uint8_t OutTranFreqCommFault;
    uint8_t PumpLost;
    uint8_t OutTempSensFault;
    uint8_t PumpTempSensFault;
    uint8_t PumpCabAbn;
    uint8_t TranFreqLock;
} ROOM_AC_STATUS_ST;
/* 978 is byte 977 plus one. A caller that allocates the 710 bytes of AC_STATUS_ST and passes them
   here would be overrun by 268 bytes, since the functions take a bare pointer and no length. */
DT_ASSERT(sizeof(ROOM_AC_STATUS_ST) == 978, "size of ROOM_AC_STATUS_ST");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, link_st) == 0, "ROOM_AC_STATUS_ST.link_st");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, re_a_t_sen) == 1, "ROOM_AC_STATUS_ST.re_a_t_sen");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, out_a_t_sen) == 6, "ROOM_AC_STATUS_ST.out_a_t_sen");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, re_a_h_sen) == 11, "ROOM_AC_STATUS_ST.re_a_h_sen");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, out_temphumi) == 14, "ROOM_AC_STATUS_ST.out_temphumi");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, infan) == 17, "ROOM_AC_STATUS_ST.infan");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, power) == 26, "ROOM_AC_STATUS_ST.power");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, water_fault) == 27, "ROOM_AC_STATUS_ST.water_fault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, intest) == 29, "ROOM_AC_STATUS_ST.intest");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, leak) == 30, "ROOM_AC_STATUS_ST.leak");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, uiHighCondenWater) == 31, "ROOM_AC_STATUS_ST.uiHighCondenWater");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, uiACPowerDown) == 37, "ROOM_AC_STATUS_ST.uiACPowerDown");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, uiDCPowerDown) == 38, "ROOM_AC_STATUS_ST.uiDCPowerDown");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, fi_pre_fault) == 39, "ROOM_AC_STATUS_ST.fi_pre_fault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, AirflowLost) == 40, "ROOM_AC_STATUS_ST.AirflowLost");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, filter) == 41, "ROOM_AC_STATUS_ST.filter");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, in_watertmp) == 42, "ROOM_AC_STATUS_ST.in_watertmp");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, out_watertmp) == 43, "ROOM_AC_STATUS_ST.out_watertmp");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, pole_l_cur) == 44, "ROOM_AC_STATUS_ST.pole_l_cur");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, pole_h_cur) == 45, "ROOM_AC_STATUS_ST.pole_h_cur");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, pole_h_wat) == 46, "ROOM_AC_STATUS_ST.pole_h_wat");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, h_p_vol) == 47, "ROOM_AC_STATUS_ST.h_p_vol");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, l_p_vol) == 48, "ROOM_AC_STATUS_ST.l_p_vol");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, abn_p_off) == 55, "ROOM_AC_STATUS_ST.abn_p_off");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, diff_sens) == 56, "ROOM_AC_STATUS_ST.diff_sens");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, refre_sys) == 69, "ROOM_AC_STATUS_ST.refre_sys");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, h_pres) == 70, "ROOM_AC_STATUS_ST.h_pres");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, l_pres) == 71, "ROOM_AC_STATUS_ST.l_pres");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, ex_temp) == 72, "ROOM_AC_STATUS_ST.ex_temp");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, h_temp) == 73, "ROOM_AC_STATUS_ST.h_temp");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, l_temp) == 74, "ROOM_AC_STATUS_ST.l_temp");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, h_humi) == 75, "ROOM_AC_STATUS_ST.h_humi");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, l_humi) == 76, "ROOM_AC_STATUS_ST.l_humi");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, l_vol_sen) == 77, "ROOM_AC_STATUS_ST.l_vol_sen");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, inhale_sen) == 78, "ROOM_AC_STATUS_ST.inhale_sen");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, coil_anfre) == 79, "ROOM_AC_STATUS_ST.coil_anfre");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, l_heat) == 80, "ROOM_AC_STATUS_ST.l_heat");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, m_h_temp) == 81, "ROOM_AC_STATUS_ST.m_h_temp");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, m_h_vol) == 82, "ROOM_AC_STATUS_ST.m_h_vol");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, m_l_vol) == 83, "ROOM_AC_STATUS_ST.m_l_vol");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, l_vol_lock) == 84, "ROOM_AC_STATUS_ST.l_vol_lock");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, m_lack_pha) == 85, "ROOM_AC_STATUS_ST.m_lack_pha");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, m_fault) == 86, "ROOM_AC_STATUS_ST.m_fault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, m_h_cur) == 87, "ROOM_AC_STATUS_ST.m_h_cur");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, pre_sen) == 88, "ROOM_AC_STATUS_ST.pre_sen");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, ex_sen) == 89, "ROOM_AC_STATUS_ST.ex_sen");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, temp_sen) == 90, "ROOM_AC_STATUS_ST.temp_sen");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, ex_temp_lock) == 91, "ROOM_AC_STATUS_ST.ex_temp_lock");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, h_vol_lock) == 92, "ROOM_AC_STATUS_ST.h_vol_lock");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, watervalve) == 925, "ROOM_AC_STATUS_ST.watervalve");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, ais_diff_lowpress) == 957, "ROOM_AC_STATUS_ST.ais_diff_lowpress");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, ais_diff_highpress) == 958, "ROOM_AC_STATUS_ST.ais_diff_highpress");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, out_high_temp) == 959, "ROOM_AC_STATUS_ST.out_high_temp");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, out_low_temp) == 960, "ROOM_AC_STATUS_ST.out_low_temp");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, packmaint_warn) == 961, "ROOM_AC_STATUS_ST.packmaint_warn");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, lowvol_lock) == 962, "ROOM_AC_STATUS_ST.lowvol_lock");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, comp_fault) == 963, "ROOM_AC_STATUS_ST.comp_fault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, ele_heat_prote) == 964, "ROOM_AC_STATUS_ST.ele_heat_prote");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, cocurr_fan_fault) == 965, "ROOM_AC_STATUS_ST.cocurr_fan_fault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, out_mach_fault) == 966, "ROOM_AC_STATUS_ST.out_mach_fault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, slave_lost) == 967, "ROOM_AC_STATUS_ST.slave_lost");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, master_lost) == 968, "ROOM_AC_STATUS_ST.master_lost");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, SysShortCyc) == 969, "ROOM_AC_STATUS_ST.SysShortCyc");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, SysColdCellDriBoard) == 970, "ROOM_AC_STATUS_ST.SysColdCellDriBoard");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, IRHumiAbn) == 971, "ROOM_AC_STATUS_ST.IRHumiAbn");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, OutTranFreqCommFault) == 972, "ROOM_AC_STATUS_ST.OutTranFreqCommFault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, PumpLost) == 973, "ROOM_AC_STATUS_ST.PumpLost");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, OutTempSensFault) == 974, "ROOM_AC_STATUS_ST.OutTempSensFault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, PumpTempSensFault) == 975, "ROOM_AC_STATUS_ST.PumpTempSensFault");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, PumpCabAbn) == 976, "ROOM_AC_STATUS_ST.PumpCabAbn");
DT_ASSERT(offsetof(ROOM_AC_STATUS_ST, TranFreqLock) == 977, "ROOM_AC_STATUS_ST.TranFreqLock");

/* Row of d_real_common_ac_data. */
typedef struct COM_AC_DATA_ST {
    /* No byte of this record is reserved, so it starts at 0, unlike the two other air-conditioner
       data records with their eight leading bytes. Both words are signed. */
    int32_t air_temp;
    int32_t air_humi;
} COM_AC_DATA_ST;
DT_ASSERT(sizeof(COM_AC_DATA_ST) == 8, "size of COM_AC_DATA_ST");
DT_ASSERT(offsetof(COM_AC_DATA_ST, air_temp) == 0, "COM_AC_DATA_ST.air_temp");
DT_ASSERT(offsetof(COM_AC_DATA_ST, air_humi) == 4, "COM_AC_DATA_ST.air_humi");

/* Row of d_real_common_ac_status. */
typedef struct COM_AC_STATUS_ST {
    /* Six flags in a row without a gap. The four limit flags go high, low for temperature and then
       high, low for humidity, at 1 to 4; power_on closes the record at 5. */
    uint8_t link_st;
    uint8_t h_temp;
    uint8_t l_temp;
    uint8_t h_humi;
    uint8_t l_humi;
    uint8_t power_on;
} COM_AC_STATUS_ST;
DT_ASSERT(sizeof(COM_AC_STATUS_ST) == 6, "size of COM_AC_STATUS_ST");
DT_ASSERT(offsetof(COM_AC_STATUS_ST, link_st) == 0, "COM_AC_STATUS_ST.link_st");
DT_ASSERT(offsetof(COM_AC_STATUS_ST, h_temp) == 1, "COM_AC_STATUS_ST.h_temp");
DT_ASSERT(offsetof(COM_AC_STATUS_ST, l_temp) == 2, "COM_AC_STATUS_ST.l_temp");
DT_ASSERT(offsetof(COM_AC_STATUS_ST, h_humi) == 3, "COM_AC_STATUS_ST.h_humi");
DT_ASSERT(offsetof(COM_AC_STATUS_ST, l_humi) == 4, "COM_AC_STATUS_ST.l_humi");
DT_ASSERT(offsetof(COM_AC_STATUS_ST, power_on) == 5, "COM_AC_STATUS_ST.power_on");

/* Row of d_real_bms_data. */
typedef struct BMS_DATA_ST {
    /* The first 50 bytes are the caller's. They end on an even offset, as the uint16_t behind them
       needs; an odd length would make the compiler add a padding byte and the assert on usCellNum
       fail. */
    uint8_t ucReserved0[50];
    uint16_t usCellNum;
    int16_t vol_f;
    /* The compiler would insert two bytes here by itself, because capa_f needs an offset divisible
       by 4 and 54 is not. They are declared all the same: C gives padding bytes unspecified values
       when a member is stored, whereas a named array keeps what the caller put there. */
    uint8_t ucReserved54[2];
    /* Capacity is unsigned 32-bit and current signed 32-bit, while the voltage above is a signed
       16-bit number with a range of -32768 to 32767. A value that fits cur_f does not necessarily
       fit vol_f. */
    uint32_t capa_f;
    int32_t cur_f;
    int16_t temp_f;
    uint16_t uiRemaintime;
    /* A numeric code, not a text. The header devtables.h offers db_bms_get_workstatus for the text
       of a work-status code and db_bms_get_battstatus for a battery-status code, which is the next
       field; take care not to cross the two. */
    uint16_t uiWorkStatus;
    uint16_t uiBattStatus;
    /* The maximum block holds four pairs, number field first and value second: voltage,
       resistance, capacity, temperature. It takes 8 x 2 = 16 bytes from 72 to 87 without a gap. */
    uint16_t uiMaxVoltBat;
    uint16_t uiMaxVolt;
    uint16_t uiMaxResisBat;
    uint16_t uiMaxResis;
    uint16_t uiMaxCapacityBat;
    uint16_t uiMaxCapacity;
    uint16_t uiMaxTempBat;
    /* Signed in spite of the ui prefix, as is uiMinTemp. The type matters below zero: -5 is stored
       as the bits FFFB, which an unsigned field would hand to the caller as 65531. */
    int16_t uiMaxTemp;
    /* The minimum block repeats the order of the maximum block but is not a copy of its layout. Up
       to capacity the pairs match, then four reserved bytes come before the temperature pair: it
       lies 12 bytes into the maximum block (84 - 72) and 16 bytes into this one (104 - 88). One
       shared struct type for both blocks would therefore misplace uiMinTemp. */
    uint16_t uiMinVoltBat;
    uint16_t uiMinVolt;
    uint16_t uiMinResisBat;
    uint16_t uiMinResis;
    uint16_t uiMinCapacityBat;
    uint16_t uiMinCapacity;
    uint8_t ucReserved100[4];
    uint16_t uiMinTempBat;
    int16_t uiMinTemp;
    uint8_t ucReserved108[48];
    /* The text lies inside the record, so there is no pointer to free and a plain struct copy
       takes it along. Its 32 bytes have room for 31 characters and a terminator. */
    char time_f[32];
} BMS_DATA_ST;
/* 156 + 32 = 188, a multiple of 4, so the two 32-bit fields cause no padding at the end. */
DT_ASSERT(sizeof(BMS_DATA_ST) == 188, "size of BMS_DATA_ST");
DT_ASSERT(offsetof(BMS_DATA_ST, usCellNum) == 50, "BMS_DATA_ST.usCellNum");
DT_ASSERT(offsetof(BMS_DATA_ST, vol_f) == 52, "BMS_DATA_ST.vol_f");
DT_ASSERT(offsetof(BMS_DATA_ST, capa_f) == 56, "BMS_DATA_ST.capa_f");
DT_ASSERT(offsetof(BMS_DATA_ST, cur_f) == 60, "BMS_DATA_ST.cur_f");
DT_ASSERT(offsetof(BMS_DATA_ST, temp_f) == 64, "BMS_DATA_ST.temp_f");
DT_ASSERT(offsetof(BMS_DATA_ST, uiRemaintime) == 66, "BMS_DATA_ST.uiRemaintime");
DT_ASSERT(offsetof(BMS_DATA_ST, uiWorkStatus) == 68, "BMS_DATA_ST.uiWorkStatus");
DT_ASSERT(offsetof(BMS_DATA_ST, uiBattStatus) == 70, "BMS_DATA_ST.uiBattStatus");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMaxVoltBat) == 72, "BMS_DATA_ST.uiMaxVoltBat");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMaxVolt) == 74, "BMS_DATA_ST.uiMaxVolt");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMaxResisBat) == 76, "BMS_DATA_ST.uiMaxResisBat");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMaxResis) == 78, "BMS_DATA_ST.uiMaxResis");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMaxCapacityBat) == 80, "BMS_DATA_ST.uiMaxCapacityBat");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMaxCapacity) == 82, "BMS_DATA_ST.uiMaxCapacity");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMaxTempBat) == 84, "BMS_DATA_ST.uiMaxTempBat");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMaxTemp) == 86, "BMS_DATA_ST.uiMaxTemp");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMinVoltBat) == 88, "BMS_DATA_ST.uiMinVoltBat");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMinVolt) == 90, "BMS_DATA_ST.uiMinVolt");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMinResisBat) == 92, "BMS_DATA_ST.uiMinResisBat");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMinResis) == 94, "BMS_DATA_ST.uiMinResis");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMinCapacityBat) == 96, "BMS_DATA_ST.uiMinCapacityBat");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMinCapacity) == 98, "BMS_DATA_ST.uiMinCapacity");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMinTempBat) == 104, "BMS_DATA_ST.uiMinTempBat");
DT_ASSERT(offsetof(BMS_DATA_ST, uiMinTemp) == 106, "BMS_DATA_ST.uiMinTemp");
DT_ASSERT(offsetof(BMS_DATA_ST, time_f) == 156, "BMS_DATA_ST.time_f");

/* Row of d_real_bms_cell. */
typedef struct BMS_CELL_DATA_ST {
    /* Voltage, resistance and capacity are unsigned with a range of 0 to 65535; the temperature
       alone is signed, from -32768 to 32767. The four half-words fill the 8 bytes completely and
       need an address divisible by 2. */
    uint16_t vol_f;
    uint16_t res_f;
    uint16_t cap_f;
    int16_t temp_f;
} BMS_CELL_DATA_ST;
DT_ASSERT(sizeof(BMS_CELL_DATA_ST) == 8, "size of BMS_CELL_DATA_ST");
DT_ASSERT(offsetof(BMS_CELL_DATA_ST, vol_f) == 0, "BMS_CELL_DATA_ST.vol_f");
DT_ASSERT(offsetof(BMS_CELL_DATA_ST, res_f) == 2, "BMS_CELL_DATA_ST.res_f");
DT_ASSERT(offsetof(BMS_CELL_DATA_ST, cap_f) == 4, "BMS_CELL_DATA_ST.cap_f");
DT_ASSERT(offsetof(BMS_CELL_DATA_ST, temp_f) == 6, "BMS_CELL_DATA_ST.temp_f");

/* Row of d_real_bms_status. */
typedef struct BMS_STATUS_ST {
    uint8_t link_status;
    uint8_t up_temp_fail;
    uint8_t low_temp_fail;
    /* 5500 bytes between the temperature flags and the total-voltage flags. Eight bytes of the
       record have a listed field, yet the caller must provide 5508, because the last five flags
       are at 5503 to 5507. */
    uint8_t ucReserved3[5500];
    /* The order here is high voltage, low voltage, discharge current, charge current, low
       capacity. Discharge comes before charge; both are bytes, so an exchange would be found by
       the offset asserts and not by the type check. */
    uint8_t high_total_vol_fail;
    uint8_t low_total_vol_fail;
    uint8_t discharge_cur_fail;
    uint8_t charge_cur_fail;
    uint8_t capacitylow;
} BMS_STATUS_ST;
DT_ASSERT(sizeof(BMS_STATUS_ST) == 5508, "size of BMS_STATUS_ST");
DT_ASSERT(offsetof(BMS_STATUS_ST, link_status) == 0, "BMS_STATUS_ST.link_status");
DT_ASSERT(offsetof(BMS_STATUS_ST, up_temp_fail) == 1, "BMS_STATUS_ST.up_temp_fail");
DT_ASSERT(offsetof(BMS_STATUS_ST, low_temp_fail) == 2, "BMS_STATUS_ST.low_temp_fail");
DT_ASSERT(offsetof(BMS_STATUS_ST, high_total_vol_fail) == 5503, "BMS_STATUS_ST.high_total_vol_fail");
DT_ASSERT(offsetof(BMS_STATUS_ST, low_total_vol_fail) == 5504, "BMS_STATUS_ST.low_total_vol_fail");
DT_ASSERT(offsetof(BMS_STATUS_ST, discharge_cur_fail) == 5505, "BMS_STATUS_ST.discharge_cur_fail");
DT_ASSERT(offsetof(BMS_STATUS_ST, charge_cur_fail) == 5506, "BMS_STATUS_ST.charge_cur_fail");
DT_ASSERT(offsetof(BMS_STATUS_ST, capacitylow) == 5507, "BMS_STATUS_ST.capacitylow");

/* Row of d_real_bms_cell_status. */
typedef struct BMS_CELL_STATUS_ST {
    uint8_t link_status;
    /* Bytes 1 and 2 are left alone. The seven flags behind them run without a gap from 3 to 9,
       which gives the record length of 10. */
    uint8_t ucReserved1[2];
    uint8_t ucsVoltHigh;
    uint8_t ucsVoltLow;
    /* In this pair high comes before low, as in the voltage pair above it, though the names are
       built differently: ucsTempHighStatus at 5, ucsLowTempStatus at 6. */
    uint8_t ucsTempHighStatus;
    uint8_t ucsLowTempStatus;
    uint8_t ucsResisStat;
    uint8_t ucsVoltUnbal;
    uint8_t ucsCapacityLow;
} BMS_CELL_STATUS_ST;
DT_ASSERT(sizeof(BMS_CELL_STATUS_ST) == 10, "size of BMS_CELL_STATUS_ST");
DT_ASSERT(offsetof(BMS_CELL_STATUS_ST, link_status) == 0, "BMS_CELL_STATUS_ST.link_status");
DT_ASSERT(offsetof(BMS_CELL_STATUS_ST, ucsVoltHigh) == 3, "BMS_CELL_STATUS_ST.ucsVoltHigh");
DT_ASSERT(offsetof(BMS_CELL_STATUS_ST, ucsVoltLow) == 4, "BMS_CELL_STATUS_ST.ucsVoltLow");
DT_ASSERT(offsetof(BMS_CELL_STATUS_ST, ucsTempHighStatus) == 5, "BMS_CELL_STATUS_ST.ucsTempHighStatus");
DT_ASSERT(offsetof(BMS_CELL_STATUS_ST, ucsLowTempStatus) == 6, "BMS_CELL_STATUS_ST.ucsLowTempStatus");
DT_ASSERT(offsetof(BMS_CELL_STATUS_ST, ucsResisStat) == 7, "BMS_CELL_STATUS_ST.ucsResisStat");
DT_ASSERT(offsetof(BMS_CELL_STATUS_ST, ucsVoltUnbal) == 8, "BMS_CELL_STATUS_ST.ucsVoltUnbal");
DT_ASSERT(offsetof(BMS_CELL_STATUS_ST, ucsCapacityLow) == 9, "BMS_CELL_STATUS_ST.ucsCapacityLow");

/* Row of c_bms_conf. */
typedef struct BMS_CONF_ST {
    /* 94 bytes of the caller's come before the one listed value. 94 is even, so the uint16_t needs
       no padding, and 94 + 2 = 96 is the record length. */
    uint8_t ucReserved0[94];
    uint16_t group_num;
} BMS_CONF_ST;
DT_ASSERT(sizeof(BMS_CONF_ST) == 96, "size of BMS_CONF_ST");
DT_ASSERT(offsetof(BMS_CONF_ST, group_num) == 94, "BMS_CONF_ST.group_num");

/* Row of c_batt_conf. */
typedef struct BATT_CONF_ST {
    /* Two unsigned 16-bit fields in 4 bytes, with alignment 2. The readers take dev_index as an
       int, so ups_index widens without loss when it is passed on as one. */
    uint16_t cell_num;
    uint16_t ups_index;
} BATT_CONF_ST;
DT_ASSERT(sizeof(BATT_CONF_ST) == 4, "size of BATT_CONF_ST");
DT_ASSERT(offsetof(BATT_CONF_ST, cell_num) == 0, "BATT_CONF_ST.cell_num");
DT_ASSERT(offsetof(BATT_CONF_ST, ups_index) == 2, "BATT_CONF_ST.ups_index");

/* Row of d_real_pdu_data. */
typedef struct PDU_DATA_ST {
    /* The four values of this record are spread out and each has its own gap in front of it: 44,
       64, 88 and 100. The gap lengths 44, 16, 20 and 8 are multiples of 4, which keeps the words
       aligned without hidden padding. */
    uint8_t ucReserved0[44];
    int32_t unit_num;
    uint8_t ucReserved48[16];
    int32_t vol_f;
    uint8_t ucReserved68[20];
    int32_t power_f;
    uint8_t ucReserved92[8];
    /* This is the last word, 100 + 4 = 104. Like the other three it is signed 32-bit, so it can
       hold at most 2147483647; PD_DATA_ST uses 64-bit fields for its energies. */
    int32_t energy_f;
} PDU_DATA_ST;
DT_ASSERT(sizeof(PDU_DATA_ST) == 104, "size of PDU_DATA_ST");
DT_ASSERT(offsetof(PDU_DATA_ST, unit_num) == 44, "PDU_DATA_ST.unit_num");
DT_ASSERT(offsetof(PDU_DATA_ST, vol_f) == 64, "PDU_DATA_ST.vol_f");
DT_ASSERT(offsetof(PDU_DATA_ST, power_f) == 88, "PDU_DATA_ST.power_f");
DT_ASSERT(offsetof(PDU_DATA_ST, energy_f) == 100, "PDU_DATA_ST.energy_f");

/* Row of d_real_pdu_status. */
typedef struct PDU_STATUS_ST {
    uint8_t link_status;
    /* 769 bytes put env_status at 770, so the second and last flag is what sets the required
       buffer size of 771. */
    uint8_t ucReserved1[769];
    uint8_t env_status;
} PDU_STATUS_ST;
DT_ASSERT(sizeof(PDU_STATUS_ST) == 771, "size of PDU_STATUS_ST");
DT_ASSERT(offsetof(PDU_STATUS_ST, link_status) == 0, "PDU_STATUS_ST.link_status");
DT_ASSERT(offsetof(PDU_STATUS_ST, env_status) == 770, "PDU_STATUS_ST.env_status");

/* Row of d_real_pue_data. */
typedef struct PUE_DATA_ST {
    /* 140 bytes are skipped before the first value, then it_all and total_all are adjacent at 140
       and 144. */
    uint8_t ucReserved0[140];
    uint32_t it_all;
    uint32_t total_all;
    uint8_t ucReserved148[4];
    /* Unsigned like the two values before it, in contrast to the signed words of PDU_DATA_ST.
       Subtracting one of these from a larger one wraps: 5 - 7 gives 4294967294, so convert to a
       signed 64-bit type before taking a difference. */
    uint32_t uiLoadRate;
} PUE_DATA_ST;
DT_ASSERT(sizeof(PUE_DATA_ST) == 156, "size of PUE_DATA_ST");
DT_ASSERT(offsetof(PUE_DATA_ST, it_all) == 140, "PUE_DATA_ST.it_all");
DT_ASSERT(offsetof(PUE_DATA_ST, total_all) == 144, "PUE_DATA_ST.total_all");
DT_ASSERT(offsetof(PUE_DATA_ST, uiLoadRate) == 152, "PUE_DATA_ST.uiLoadRate");

/* Row of d_real_pd_data (one sub-unit of a power-distribution device). The energies
 * are 64-bit words at 4-byte alignment: the record is 220 bytes on every target. */
#pragma pack(push, 4)
typedef struct PD_DATA_ST {
    /* Forty bytes of the caller's, then 26 words without a gap from num_line at 40 to
       apprent_power_c at 140. Several fields share a line below; their order within the line is
       their order in memory. */
    uint8_t ucReserved0[40];
    int32_t num_line;
    /* Phase a, b, c and the average lie at 44, 48, 52 and 56. The asserts name the first and the
       last of such a group; b and c get their places from the declaration order, so keep the names
       in this order. */
    int32_t vol_phase_a, vol_phase_b, vol_phase_c, vol_phase_avr;
    int32_t cur_phase_a, cur_phase_b, cur_phase_c, cur_phase_avr;
    int32_t vol_line_ab, vol_line_bc, vol_line_ca, vol_line_avr;
    /* Three per-phase frequencies with capital letters at 92, 96 and 100, then the separate freq_f
       at 104. The voltages, currents and powers use small letters for the phases. */
    int32_t freq_A, freq_B, freq_C;
    int32_t freq_f;
    int32_t active_power_a, active_power_b, active_power_c;
    int32_t reactive_power_a, reactive_power_b, reactive_power_c;
    int32_t apprent_power_a, apprent_power_b, apprent_power_c;
    /* Sixteen bytes from 144 to 159. They bring the first 64-bit energy to 160, which is a
       multiple of 8, so this offset is the same with and without the 4-byte packing. */
    uint8_t ucReserved144[16];
    /* The four energies take 8 bytes each, 160 to 191. Under the packing the record itself may
       start at an address divisible by 4 and not by 8, so read these through the record and do not
       pass their address on as an ordinary int64_t pointer. */
    int64_t active_energy;
    int64_t inv_act_energy;
    int64_t reactive_energy;
    int64_t inv_react_energy;
    /* Power factors are floats in this record, while HVDC_DATA_ST has them as int32_t. Copying the
       bytes from one to the other would give meaningless numbers; the values have to be converted. */
    float power_factor_a, power_factor_b, power_factor_c;
    /* The three-phase totals follow the per-phase factors: three integers at 204, 208 and 212,
       then a float at 216. Reading the four as one array of a single type would misread either the
       powers or the factor. */
    int32_t active_power_3phase;
    int32_t reactive_power_3phase;
    int32_t apprent_power_3phase;
    float power_factor_3phase;
} PD_DATA_ST;
#pragma pack(pop)
/* Four fields of the record are floats, and the asserted layout counts 4 bytes for each. With
   another width active_power_3phase would leave 204 and the total would no longer be 220. */
DT_ASSERT(sizeof(float) == 4, "float is an IEEE single");
/* This is the assert that depends on the packing. The fields end at 216 + 4 = 220; on a target
   that aligns int64_t to 8 the compiler would otherwise round the record up to 224, and the stride
   of an array would change with it. */
DT_ASSERT(sizeof(PD_DATA_ST) == 220, "size of PD_DATA_ST");
DT_ASSERT(offsetof(PD_DATA_ST, num_line) == 40, "PD_DATA_ST.num_line");
DT_ASSERT(offsetof(PD_DATA_ST, vol_phase_a) == 44, "PD_DATA_ST.vol_phase_a");
DT_ASSERT(offsetof(PD_DATA_ST, vol_phase_avr) == 56, "PD_DATA_ST.vol_phase_avr");
DT_ASSERT(offsetof(PD_DATA_ST, cur_phase_a) == 60, "PD_DATA_ST.cur_phase_a");
DT_ASSERT(offsetof(PD_DATA_ST, cur_phase_avr) == 72, "PD_DATA_ST.cur_phase_avr");
DT_ASSERT(offsetof(PD_DATA_ST, vol_line_ab) == 76, "PD_DATA_ST.vol_line_ab");
DT_ASSERT(offsetof(PD_DATA_ST, vol_line_avr) == 88, "PD_DATA_ST.vol_line_avr");
DT_ASSERT(offsetof(PD_DATA_ST, freq_A) == 92, "PD_DATA_ST.freq_A");
DT_ASSERT(offsetof(PD_DATA_ST, freq_C) == 100, "PD_DATA_ST.freq_C");
DT_ASSERT(offsetof(PD_DATA_ST, freq_f) == 104, "PD_DATA_ST.freq_f");
DT_ASSERT(offsetof(PD_DATA_ST, active_power_a) == 108, "PD_DATA_ST.active_power_a");
DT_ASSERT(offsetof(PD_DATA_ST, reactive_power_a) == 120, "PD_DATA_ST.reactive_power_a");
DT_ASSERT(offsetof(PD_DATA_ST, apprent_power_a) == 132, "PD_DATA_ST.apprent_power_a");
DT_ASSERT(offsetof(PD_DATA_ST, apprent_power_c) == 140, "PD_DATA_ST.apprent_power_c");
DT_ASSERT(offsetof(PD_DATA_ST, active_energy) == 160, "PD_DATA_ST.active_energy");
DT_ASSERT(offsetof(PD_DATA_ST, inv_act_energy) == 168, "PD_DATA_ST.inv_act_energy");
DT_ASSERT(offsetof(PD_DATA_ST, reactive_energy) == 176, "PD_DATA_ST.reactive_energy");
DT_ASSERT(offsetof(PD_DATA_ST, inv_react_energy) == 184, "PD_DATA_ST.inv_react_energy");
DT_ASSERT(offsetof(PD_DATA_ST, power_factor_a) == 192, "PD_DATA_ST.power_factor_a");
DT_ASSERT(offsetof(PD_DATA_ST, power_factor_c) == 200, "PD_DATA_ST.power_factor_c");
DT_ASSERT(offsetof(PD_DATA_ST, active_power_3phase) == 204, "PD_DATA_ST.active_power_3phase");
DT_ASSERT(offsetof(PD_DATA_ST, reactive_power_3phase) == 208, "PD_DATA_ST.reactive_power_3phase");
DT_ASSERT(offsetof(PD_DATA_ST, apprent_power_3phase) == 212, "PD_DATA_ST.apprent_power_3phase");
DT_ASSERT(offsetof(PD_DATA_ST, power_factor_3phase) == 216, "PD_DATA_ST.power_factor_3phase");

/* Status record of one power-distribution sub-unit, as the loading process's status
 * component computes it; its content is that component's. From byte 1 on it holds
 * groups of 32 alarm bytes (voltage groups 1 to 3, current groups 4 to 6). */
#define PD_STATUS_SIZE 871
/* Group g of the 32-byte groups starts at byte 1 + 32 x (g - 1): group 1 covers 1 to 32, group 4
   covers 97 to 128, and group 6 ends at 192. Byte 0 is not part of a group. */
typedef struct PD_STATUS_ST {
    /* Kept as plain bytes because the layout belongs to the status component. Being a struct with
       one array, it can be assigned and copied whole, and db_pd_get_status and pd_get_vcf_status
       get a typed pointer in place of a bare byte pointer. */
    uint8_t aucData[PD_STATUS_SIZE];
} PD_STATUS_ST;
DT_ASSERT(sizeof(PD_STATUS_ST) == 871, "size of PD_STATUS_ST");

/* Row of d_real_hvdc_data. */
typedef struct HVDC_DATA_ST {
    /* 548 bytes are skipped, a multiple of 4, so the words behind them need no padding. Eighteen
       words then follow without a gap and end at 620. */
    uint8_t ucReserved0[548];
    int32_t ac_volt_A, ac_volt_B, ac_volt_C;
    int32_t ac_curr_A, ac_curr_B, ac_curr_C;
    int32_t input_freq;
    /* In the totals apparent power comes first (576) and active power second (580), but in the
       per-phase groups below active is first (596) and apparent second (608). A loop or copy that
       assumes one order for both would exchange the powers. */
    int32_t total_app_power;
    int32_t total_act_power;
    /* Signed 32-bit integers at 584, 588 and 592. The type alone says nothing of a scale, so take
       that from the reader and not from PD_DATA_ST, whose factors are floats. */
    int32_t power_factor_A, power_factor_B, power_factor_C;
    int32_t act_power_A, act_power_B, act_power_C;
    int32_t app_power_A, app_power_B, app_power_C;
    /* One reserved word, 620 to 623, divides the input-side values from total_volt at 624. */
    uint8_t ucReserved620[4];
    int32_t total_volt;
    int32_t load_total_curr;
    /* 176 bytes from 632 to 807, then two words, then another 72 bytes from 816 to 887. The listed
       values are thus four separate islands, and a single block copy over them would also
       overwrite bytes that belong to the caller. */
    uint8_t ucReserved632[176];
    int32_t posi_resis;
    int32_t nega_resis;
    uint8_t ucReserved816[72];
    int32_t batt_left_time;
    int32_t batt_left_cap;
    /* The last word, at 896, gives the record length of 900. */
    int32_t batt_temp;
} HVDC_DATA_ST;
DT_ASSERT(sizeof(HVDC_DATA_ST) == 900, "size of HVDC_DATA_ST");
DT_ASSERT(offsetof(HVDC_DATA_ST, ac_volt_A) == 548, "HVDC_DATA_ST.ac_volt_A");
DT_ASSERT(offsetof(HVDC_DATA_ST, ac_curr_A) == 560, "HVDC_DATA_ST.ac_curr_A");
DT_ASSERT(offsetof(HVDC_DATA_ST, input_freq) == 572, "HVDC_DATA_ST.input_freq");
DT_ASSERT(offsetof(HVDC_DATA_ST, total_app_power) == 576, "HVDC_DATA_ST.total_app_power");
DT_ASSERT(offsetof(HVDC_DATA_ST, total_act_power) == 580, "HVDC_DATA_ST.total_act_power");
DT_ASSERT(offsetof(HVDC_DATA_ST, power_factor_A) == 584, "HVDC_DATA_ST.power_factor_A");
DT_ASSERT(offsetof(HVDC_DATA_ST, act_power_A) == 596, "HVDC_DATA_ST.act_power_A");
DT_ASSERT(offsetof(HVDC_DATA_ST, app_power_A) == 608, "HVDC_DATA_ST.app_power_A");
DT_ASSERT(offsetof(HVDC_DATA_ST, app_power_C) == 616, "HVDC_DATA_ST.app_power_C");
DT_ASSERT(offsetof(HVDC_DATA_ST, total_volt) == 624, "HVDC_DATA_ST.total_volt");
DT_ASSERT(offsetof(HVDC_DATA_ST, load_total_curr) == 628, "HVDC_DATA_ST.load_total_curr");
DT_ASSERT(offsetof(HVDC_DATA_ST, posi_resis) == 808, "HVDC_DATA_ST.posi_resis");
DT_ASSERT(offsetof(HVDC_DATA_ST, nega_resis) == 812, "HVDC_DATA_ST.nega_resis");
DT_ASSERT(offsetof(HVDC_DATA_ST, batt_left_time) == 888, "HVDC_DATA_ST.batt_left_time");
DT_ASSERT(offsetof(HVDC_DATA_ST, batt_left_cap) == 892, "HVDC_DATA_ST.batt_left_cap");
DT_ASSERT(offsetof(HVDC_DATA_ST, batt_temp) == 896, "HVDC_DATA_ST.batt_temp");

/* Status record of one HVDC device, as the loading process's status component computes it. */
#define HVDC_STATUS_SIZE 3928
/* As with PD_STATUS_ST, the struct gives an opaque byte block its own type: the compiler then
   rejects a PD status pointer where an HVDC one is expected, which matters because 3928 bytes are
   written about instead of 871. */
typedef struct HVDC_STATUS_ST {
    uint8_t aucData[HVDC_STATUS_SIZE];
} HVDC_STATUS_ST;
DT_ASSERT(sizeof(HVDC_STATUS_ST) == 3928, "size of HVDC_STATUS_ST");

/* One entry of an application device or switch list (arrays: entry k at 4308 x k). */
typedef struct AppDevConf {
    /* The text takes the first 1024 bytes, so that id starts at 1024, a multiple of 4. It is part
       of the entry, and there is nothing to free when a list is discarded. */
    char name[1024];
    int32_t id;
    /* An input as well as a listed value: app_get_sw_status looks up the switch by this field, so
       it must be set before that call. */
    int32_t dev_index;
    int32_t type;
    uint8_t ucReserved1036[4];
    int32_t alarm_count;
    /* 2048 bytes from 1044 to 3091 sit between the alarm count and the texts. They make up almost
       half of an entry; they have to stay, since value1 and the stride of the list depend on them. */
    uint8_t ucReserved1044[2048];
    /* The two status texts have different capacities, 1120 and 96 bytes. app_get_sw_status fills
       both and is given the entry without lengths, so the sizes declared here are the agreed
       limits. */
    char value1[1120];
    char value2[96];
} AppDevConf;
/* The size is also the step from one entry to the next: entry 2 starts at 8616. A list of 100
   entries takes 430800 bytes, worth knowing before one is put on a small thread stack. 4308 is a
   multiple of 4, so no padding comes between entries. */
DT_ASSERT(sizeof(AppDevConf) == 4308, "size of AppDevConf");
DT_ASSERT(offsetof(AppDevConf, id) == 1024, "AppDevConf.id");
DT_ASSERT(offsetof(AppDevConf, dev_index) == 1028, "AppDevConf.dev_index");
DT_ASSERT(offsetof(AppDevConf, type) == 1032, "AppDevConf.type");
DT_ASSERT(offsetof(AppDevConf, alarm_count) == 1040, "AppDevConf.alarm_count");
DT_ASSERT(offsetof(AppDevConf, value1) == 3092, "AppDevConf.value1");
DT_ASSERT(offsetof(AppDevConf, value2) == 4212, "AppDevConf.value2");

/* One data point of a power-distribution cabinet module. A list of them ends at the
 * first entry whose ValType and val are both empty. */
typedef struct PdcEntry {
    char ValType[32];  /* "TYPE_..." */
    /* An empty text here has two meanings. Together with an empty ValType it marks the end of the
       list; in an entry that does have the wanted type it ends that lookup early, so points of the
       same type behind it are not found. */
    char val[32];      /* value text; a set flag reads "1.0" */
    int32_t addr;      /* 0 = unaddressed: found by occurrence */
    /* Same capacity as the 64-byte name_out buffers that several lookups ask for. If this length
       grows, those buffers have to grow in the callers too. */
    char name[64];
    char swStatus[32]; /* the point's status byte as decimal text */
} PdcEntry;
/* 32 + 32 + 4 + 64 + 32 = 164. A list for at most 200 points needs 201 entries, 201 x 164 = 32964
   bytes, because the zeroed last entry serves as the end mark. */
DT_ASSERT(sizeof(PdcEntry) == 164, "size of PdcEntry");
DT_ASSERT(offsetof(PdcEntry, val) == 32, "PdcEntry.val");
DT_ASSERT(offsetof(PdcEntry, addr) == 64, "PdcEntry.addr");
DT_ASSERT(offsetof(PdcEntry, name) == 68, "PdcEntry.name");
DT_ASSERT(offsetof(PdcEntry, swStatus) == 132, "PdcEntry.swStatus");

/* Measurements of one module of a cabinet (50 words). */
typedef struct PdcModuleData {
    /* The index is the occurrence minus one for the first six, but not for the last:
       switch_state[6] holds occurrence 8, and occurrence 7 has no place in the record. */
    int32_t switch_state[7];   /* TYPE_SWITCH occurrences 1 to 6, then 8 (see db_get_pdc_data) */
    /* phase[p][q] lies at 28 + 32 x p + 4 x q of the module. For example phase[1][2], the current
       of the second phase, is at 28 + 32 + 8 = 68. The 24 words end at 124. */
    int32_t phase[3][8];       /* per phase: phase volt, line volt, current, active, factor,
                                  reactive, apparent power, frequency */
    int32_t freq;              /* phase A frequency once more */
    /* The seven fields from here to phase_app_power have the order of the first seven columns of
       phase: the one for column q is at 128 + 4 x q, so the factor, column 4, is at 144. The
       frequency, column 7, is not at their end but in front of them at 124. */
    int32_t ave_phase_volt;
    int32_t ave_line_volt;
    int32_t ave_phase_cur;
    int32_t phase_act_power;
    int32_t phase_power_fa;
    int32_t phase_re_power;
    int32_t phase_app_power;
    int32_t act_energy;
    /* Bytes 160 to 167, after the energy; the distortion values start at 168. */
    uint8_t ucReserved160[8];
    /* The per-phase values have current first and voltage second (168 and 180), while the averages
       below have voltage first and current second (192 and 196). Pair them by name and not by
       position. */
    int32_t thd_cur[3];
    int32_t thd_volt[3];
    int32_t thd_volt_ave;
    int32_t thd_cur_ave;
} PdcModuleData;
/* 50 words of 4 bytes. The modules form an array in PdcCabinetData, so 200 is also the distance
   from the first module to the second. */
DT_ASSERT(sizeof(PdcModuleData) == 200, "size of PdcModuleData");
DT_ASSERT(offsetof(PdcModuleData, phase) == 28, "PdcModuleData.phase");
DT_ASSERT(offsetof(PdcModuleData, freq) == 124, "PdcModuleData.freq");
DT_ASSERT(offsetof(PdcModuleData, phase_power_fa) == 144, "PdcModuleData.phase_power_fa");
DT_ASSERT(offsetof(PdcModuleData, act_energy) == 156, "PdcModuleData.act_energy");
DT_ASSERT(offsetof(PdcModuleData, thd_cur) == 168, "PdcModuleData.thd_cur");
DT_ASSERT(offsetof(PdcModuleData, thd_volt) == 180, "PdcModuleData.thd_volt");
DT_ASSERT(offsetof(PdcModuleData, thd_volt_ave) == 192, "PdcModuleData.thd_volt_ave");
DT_ASSERT(offsetof(PdcModuleData, thd_cur_ave) == 196, "PdcModuleData.thd_cur_ave");

/* One sub-switch of a cabinet (19 words). */
typedef struct PdcSubSwitch {
    /* state at 0 and status at 72 are two different fields at opposite ends of the sub-switch; do
       not take one for the other. */
    int32_t state;
    /* Five groups of three words follow one another without a gap: energy at 4, vol at 16, cur at
       28, power at 40, temp at 52. Element i of a group is 4 x i further on, so power[2] is at 48. */
    int32_t energy[3];
    int32_t vol[3];
    int32_t cur[3];
    int32_t power[3];
    int32_t temp[3];
    /* Bytes 64 to 71, between the last temperature and status. */
    uint8_t ucReserved64[8];
    int32_t status;
} PdcSubSwitch;
/* Nineteen words, 19 x 4 = 76, and the stride of the sub_switch array in the cabinet record. One
   word more would enlarge that record by 128 x 4 = 512 bytes. */
DT_ASSERT(sizeof(PdcSubSwitch) == 76, "size of PdcSubSwitch");
DT_ASSERT(offsetof(PdcSubSwitch, cur) == 28, "PdcSubSwitch.cur");
DT_ASSERT(offsetof(PdcSubSwitch, temp) == 52, "PdcSubSwitch.temp");
DT_ASSERT(offsetof(PdcSubSwitch, status) == 72, "PdcSubSwitch.status");

/* This number shapes the record and is not a free tuning value. With 3 modules sub_switch would
   move from 428 to 628 and the record would grow by 200 bytes, which callers built with the
   present layout could not follow. */
#define PDC_MODULES_READ 2
/* Likewise fixed by the record length: 128 x 76 = 9728 bytes of sub-switches. Valid indexes are 0
   to 127. */
#define PDC_SUB_SWITCHES 128

/* Measurement record of a cabinet. */
typedef struct PdcCabinetData {
    /* Sixteen caller bytes, then three busbar temperatures at 16, 20 and 24, which bring the first
       module to 28. */
    uint8_t ucReserved0[16];
    int32_t busbar_temp[3];
    PdcModuleData module[PDC_MODULES_READ];
    /* Sub-switch k starts at 428 + 76 x k. For k = 1 that is 504, and its first temperature is at
       504 + 52 = 556; the last one, k = 127, starts at 10080 and ends with the record. */
    PdcSubSwitch sub_switch[PDC_SUB_SWITCHES];
} PdcCabinetData;
/* 16 + 12 + 2 x 200 + 128 x 76 = 10156. This check depends on both array counts and both element
   sizes, so it also catches a change made in PdcModuleData or PdcSubSwitch. */
DT_ASSERT(sizeof(PdcCabinetData) == 10156, "size of PdcCabinetData");
DT_ASSERT(offsetof(PdcCabinetData, busbar_temp) == 16, "PdcCabinetData.busbar_temp");
DT_ASSERT(offsetof(PdcCabinetData, module) == 28, "PdcCabinetData.module");
DT_ASSERT(offsetof(PdcCabinetData, sub_switch) == 428, "PdcCabinetData.sub_switch");

/* Status record of a cabinet: bytes. An alarm byte is 1 alarm, 0 none, 255 no such
 * point. The states of module addresses 1 to 128 are bytes 9 to 136, which share bytes
 * 70 to 91 with the two alarm blocks (see db_get_pdc_status). */
#define PDC_MODULE_ADDRS 128
/* Start of the first alarm block, as a byte index into PdcCabinetStatus. The state of module
   address a is at byte 8 + a, so byte 70 is also the place of address 62, and byte 91 that of
   address 83. In this range the later of two writes stands, which makes the order of the writing
   steps part of the result. */
#define PDC_ALARM_BLOCK 70
/* Distance between the starts of the two alarm blocks: the first begins at 70, the second at 70 +
   12 = 82. */
#define PDC_ALARM_STRIDE 12
/* An alarm byte has three values, so compare it with 1 to find an alarm. A test for nonzero would
   also count 255, which says that the cabinet has no such point. */
typedef struct PdcCabinetStatus {
    /* The 9 bytes in front put module address 1 at byte 9 and address 128 at byte 136, the last of
       the 137. An address of 0 would fall on byte 8, outside the module states. */
    uint8_t aucByte[9 + PDC_MODULE_ADDRS];
} PdcCabinetStatus;
DT_ASSERT(sizeof(PdcCabinetStatus) == 137, "size of PdcCabinetStatus");

#endif
