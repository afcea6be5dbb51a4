// Readers of the air-conditioner tables: d_real_ac_*, d_real_common_ac_*, d_real_room_ac_*.
#include "devtables.h"
#include "row_reader.h"

namespace {

// Each reader in this unit is built from three linked pieces: a SELECT text, a column array that
// pairs each selected column with a struct member and a conversion, and a DT_READER record that
// ties them together. The exported functions at the end do no work of their own: they hand one
// record, the caller's struct and the device index to dt_read_row and return its result. The
// records are constant and hold no per-call state. Adding a column means changing the SELECT, each
// column array used with it and the struct together.
const char s_caAcDataSql[] =
    "SELECT re_air_temp1,re_air_temp2,re_air_temp3,out_air_temp1,out_air_temp2,out_air_temp3,"
    "        iCoilInWaterTemp,iCoilOutWaterTemp,iReturnAirHumi,iReturnAirHumi2,"
    "iReturnAirHumi3,iSupplyAirHumi,        iSupplyAirHumi2,iSupplyAirHumi3,iFilterDiffPress,"
    "iWaterFlow,iAisleDiffPress,iCoolCapa,iServerTemp,        innerFan,heater,uiHeater2,"
    "uiElecHumi,iWaterValve,uiRunStatus,iInternalFanSpeed,uiRefrige,uiDeHumi,"
    "        iDoubleSupplyPower,iTotalPower,outerFan,compresser,        code_req,dehumi_req,"
    "comp_speed,in_fan_speed,out_fan_speed,ele_expa_valve,over_heat,dewpoint_temp,"
    "        exha_temp,inha_temp,cond_press,low_press,out_Temp,imp_temp,work_stat,"
    "compress_stat,t_humi_stat,out_heat_stat FROM d_real_ac_data WHERE dev_index=%d limit 1";

// Adjacent string literals are joined into one statement, so the comma that ends each piece is
// needed: without it the last name of one line and the first of the next would fuse, or the second
// would become an alias of the first. The runs of spaces inside the text mean nothing to SQL. The
// list names 61 columns, and l_humi comes before h_humi although h_temp comes before l_temp.
const char s_caAcStatusSql[] =
    "SELECT link_st,h_temp,l_temp,power,leak,intest,infan,out_a_t_sen,re_a_t_sen,"
    "        l_humi,h_humi,l_pres,h_pres,refre_sys,re_a_h_sen,out_temphumi,pole_h_cur,"
    "pole_l_cur,filter,l_vol_sen,        inhale_sen,coil_anfre,pole_h_wat,ex_temp,h_p_vol,"
    "l_p_vol,l_heat,m_h_temp,abn_p_off,m_l_vol,m_h_vol,l_vol_lock,        m_lack_pha,m_fault,"
    "m_h_cur,ex_sen,temp_sen,ex_temp_lock,h_vol_lock,pre_sen,watervalve,water_fault,"
    "uiACPowerDown,uiDCPowerDown,        fi_pre_fault,in_watertmp,out_watertmp,"
    "ais_diff_lowpress,ais_diff_highpress,diff_sens,out_high_temp,out_low_temp,"
    "uiHighCondenWater,packmaint_warn,lowvol_lock,comp_fault,ele_heat_prote,cocurr_fan_fault,"
    "out_mach_fault,slave_lost,master_lost FROM d_real_ac_status WHERE dev_index=%d limit 1";

// The single %d takes the device index as an int, so it needs no quotes in the statement. With
// limit 1 the query yields at most one row, and a device without a row gives an empty result
// rather than an SQL error.
const char s_caComAcDataSql[] =
    "SELECT air_temp,air_humi FROM d_real_common_ac_data WHERE dev_index=%d limit 1";

// The humidity pair is in the opposite order to the d_real_ac_status query: here h_humi precedes
// l_humi. The last column is also called power_on, not power. A column list copied from the larger
// status query would therefore not fit this one.
const char s_caComAcStatusSql[] =
    "SELECT link_st,h_temp,l_temp,h_humi,l_humi,"
    "power_on FROM d_real_common_ac_status WHERE dev_index=%d limit 1";

// This list is a widened form of the d_real_ac_data one: five return and five supply sensors
// instead of three, iReturnAirDiffPress added after iAisleDiffPress, and 22 more columns after
// out_heat_stat, which makes 81. The first humidity columns carry a digit here (iReturnAirHumi1,
// iSupplyAirHumi1), while the other table has them without one. The text is over 1,100 characters
// long before the index is filled in, which matters for any buffer it is formatted into.
const char s_caRoomAcDataSql[] =
    "SELECT re_air_temp1,re_air_temp2,re_air_temp3,re_air_temp4,re_air_temp5,out_air_temp1,"
    "out_air_temp2,out_air_temp3,out_air_temp4,out_air_temp5,        iCoilInWaterTemp,"
    "iCoilOutWaterTemp,iReturnAirHumi1,iReturnAirHumi2,iReturnAirHumi3,iReturnAirHumi4,"
    "iReturnAirHumi5,iSupplyAirHumi1,        iSupplyAirHumi2,iSupplyAirHumi3,iSupplyAirHumi4,"
    "iSupplyAirHumi5,iFilterDiffPress,iWaterFlow,iAisleDiffPress,iReturnAirDiffPress,"
    "iCoolCapa,iServerTemp,        innerFan,heater,uiHeater2,uiElecHumi,iWaterValve,"
    "uiRunStatus,iInternalFanSpeed,uiRefrige,uiDeHumi,        iDoubleSupplyPower,iTotalPower,"
    "outerFan,compresser,        code_req,dehumi_req,comp_speed,in_fan_speed,out_fan_speed,"
    "ele_expa_valve,over_heat,dewpoint_temp,        exha_temp,inha_temp,cond_press,low_press,"
    "out_Temp,imp_temp,work_stat,compress_stat,t_humi_stat,out_heat_stat,ElecEdgeHumi,"
    "ElecMag,IFCold,IRHumi,RefriStatus,OutAirTemp,OutAirHumi,HumiCurCheck,VolCheck,"
    "IFoutAirTemp,IFinAirTemp,SysHighVol1,SysHighVol2,SysLowVol1,SysLowVol2,SysWater_temp1,"
    "SysWater_temp2,Inhale_temp1,Inhale_temp2,Exhale_temp1,Exhale_temp2,"
    "IFPumpOutAirTemp FROM d_real_room_ac_data WHERE dev_index=%d limit 1";

// The first 61 columns repeat the d_real_ac_status list in the same order, and ten more follow,
// from SysShortCyc to AirflowLost. A change to the shared part of one table has to be made in both
// texts, because neither is built from the other.
const char s_caRoomAcStatusSql[] =
    "SELECT link_st,h_temp,l_temp,power,leak,intest,infan,out_a_t_sen,re_a_t_sen,"
    "        l_humi,h_humi,l_pres,h_pres,refre_sys,re_a_h_sen,out_temphumi,pole_h_cur,"
    "pole_l_cur,filter,l_vol_sen,        inhale_sen,coil_anfre,pole_h_wat,ex_temp,h_p_vol,"
    "l_p_vol,l_heat,m_h_temp,abn_p_off,m_l_vol,m_h_vol,l_vol_lock,        m_lack_pha,m_fault,"
    "m_h_cur,ex_sen,temp_sen,ex_temp_lock,h_vol_lock,pre_sen,watervalve,water_fault,"
    "uiACPowerDown,uiDCPowerDown,        fi_pre_fault,in_watertmp,out_watertmp,"
    "ais_diff_lowpress,ais_diff_highpress,diff_sens,out_high_temp,out_low_temp,"
    "uiHighCondenWater,packmaint_warn,lowvol_lock,comp_fault,ele_heat_prote,cocurr_fan_fault,"
    "out_mach_fault,slave_lost,master_lost,SysShortCyc,SysColdCellDriBoard,IRHumiAbn,"
    "OutTranFreqCommFault,PumpLost,OutTempSensFault,PumpTempSensFault,PumpCabAbn,"
    "TranFreqLock,AirflowLost FROM d_real_room_ac_status WHERE dev_index=%d limit 1";

// The 50 entries follow the SELECT list one for one; uiHeater2, for example, is the 22nd in both.
// SQL returns fields in SELECT order, so an entry that is added, dropped or moved on one side only
// puts the two lists out of step from that point on. Eight entries, such as innerFan and
// uiRefrige, use DT_CONV_VA and the other 42 use DT_CONV_VA_INT32. The last argument is 10 for the
// first 19 entries and for code_req to imp_temp, and 1 for innerFan to compresser and for the four
// *_stat entries.
const DT_COLUMN_ST s_stAcDataCols[] = {
    DT_COL(AC_DATA_ST, re_air_temp1, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, re_air_temp2, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, re_air_temp3, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, out_air_temp1, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, out_air_temp2, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, out_air_temp3, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iCoilInWaterTemp, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iCoilOutWaterTemp, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iReturnAirHumi, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iReturnAirHumi2, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iReturnAirHumi3, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iSupplyAirHumi, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iSupplyAirHumi2, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iSupplyAirHumi3, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iFilterDiffPress, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iWaterFlow, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iAisleDiffPress, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iCoolCapa, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, iServerTemp, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, innerFan, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, heater, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, uiHeater2, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, uiElecHumi, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, iWaterValve, DT_CONV_VA_INT32, 1),
    DT_COL(AC_DATA_ST, uiRunStatus, DT_CONV_VA_INT32, 1),
    DT_COL(AC_DATA_ST, iInternalFanSpeed, DT_CONV_VA_INT32, 1),
    DT_COL(AC_DATA_ST, uiRefrige, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, uiDeHumi, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, iDoubleSupplyPower, DT_CONV_VA_INT32, 1),
    DT_COL(AC_DATA_ST, iTotalPower, DT_CONV_VA_INT32, 1),
    DT_COL(AC_DATA_ST, outerFan, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, compresser, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, code_req, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, dehumi_req, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, comp_speed, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, in_fan_speed, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, out_fan_speed, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, ele_expa_valve, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, over_heat, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, dewpoint_temp, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, exha_temp, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, inha_temp, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, cond_press, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, low_press, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, out_Temp, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, imp_temp, DT_CONV_VA_INT32, 10),
    DT_COL(AC_DATA_ST, work_stat, DT_CONV_VA_INT32, 1),
    DT_COL(AC_DATA_ST, compress_stat, DT_CONV_VA_INT32, 1),
    DT_COL(AC_DATA_ST, t_humi_stat, DT_CONV_VA_INT32, 1),
    DT_COL(AC_DATA_ST, out_heat_stat, DT_CONV_VA_INT32, 1),
};
// The second string repeats the name of the exported function that uses this record, so a rename
// has to be made in both places. The record refers to the query and the column array by name,
// which is why both must be declared above it.
const DT_READER_ST s_stAcData = DT_READER("db_ac", "db_ac_get_data", 1024, DT_KEY_DEV, 0, s_caAcDataSql, s_stAcDataCols);

// This array has the same members, order and last arguments as s_stAcDataCols, but DT_CONV_VA is
// used throughout. The difference lies in the 42 entries that use DT_CONV_VA_INT32 there:
// re_air_temp1 is DT_CONV_VA_INT32 with 10 in that array and DT_CONV_VA with 10 here. The eight
// entries that already use DT_CONV_VA are identical. Keep the two in step when a column changes,
// since both are read against the same SELECT.
const DT_COLUMN_ST s_stAcDataDesignByTcpmodbusCols[] = {
    DT_COL(AC_DATA_ST, re_air_temp1, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, re_air_temp2, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, re_air_temp3, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, out_air_temp1, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, out_air_temp2, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, out_air_temp3, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iCoilInWaterTemp, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iCoilOutWaterTemp, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iReturnAirHumi, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iReturnAirHumi2, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iReturnAirHumi3, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iSupplyAirHumi, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iSupplyAirHumi2, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iSupplyAirHumi3, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iFilterDiffPress, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iWaterFlow, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iAisleDiffPress, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iCoolCapa, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, iServerTemp, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, innerFan, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, heater, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, uiHeater2, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, uiElecHumi, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, iWaterValve, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, uiRunStatus, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, iInternalFanSpeed, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, uiRefrige, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, uiDeHumi, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, iDoubleSupplyPower, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, iTotalPower, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, outerFan, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, compresser, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, code_req, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, dehumi_req, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, comp_speed, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, in_fan_speed, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, out_fan_speed, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, ele_expa_valve, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, over_heat, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, dewpoint_temp, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, exha_temp, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, inha_temp, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, cond_press, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, low_press, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, out_Temp, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, imp_temp, DT_CONV_VA, 10),
    DT_COL(AC_DATA_ST, work_stat, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, compress_stat, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, t_humi_stat, DT_CONV_VA, 1),
    DT_COL(AC_DATA_ST, out_heat_stat, DT_CONV_VA, 1),
};
// It shares s_caAcDataSql with s_stAcData, so both readers fetch the same row from d_real_ac_data
// and differ only in the column array and the name string. Reordering that query for one of them
// would affect the other as well.
const DT_READER_ST s_stAcDataDesignByTcpmodbus = DT_READER("db_ac", "db_ac_get_data_design_by_tcpmodbus", 1024, DT_KEY_DEV, 0, s_caAcDataSql, s_stAcDataDesignByTcpmodbusCols);

// Status columns all take the same form, DT_CONV_ATOI with 0 as the last argument, in contrast to
// the 10 or 1 of the data arrays. There are 61 entries in SELECT order, from link_st to
// master_lost. Because they look so alike, a swapped pair such as l_humi and h_humi would still
// compile and would be hard to spot, so check new entries against the query by position.
const DT_COLUMN_ST s_stAcStatusCols[] = {
    DT_COL(AC_STATUS_ST, link_st, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, h_temp, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, l_temp, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, power, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, leak, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, intest, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, infan, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, out_a_t_sen, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, re_a_t_sen, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, l_humi, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, h_humi, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, l_pres, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, h_pres, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, refre_sys, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, re_a_h_sen, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, out_temphumi, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, pole_h_cur, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, pole_l_cur, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, filter, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, l_vol_sen, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, inhale_sen, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, coil_anfre, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, pole_h_wat, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, ex_temp, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, h_p_vol, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, l_p_vol, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, l_heat, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, m_h_temp, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, abn_p_off, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, m_l_vol, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, m_h_vol, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, l_vol_lock, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, m_lack_pha, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, m_fault, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, m_h_cur, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, ex_sen, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, temp_sen, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, ex_temp_lock, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, h_vol_lock, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, pre_sen, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, watervalve, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, water_fault, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, uiACPowerDown, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, uiDCPowerDown, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, fi_pre_fault, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, in_watertmp, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, out_watertmp, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, ais_diff_lowpress, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, ais_diff_highpress, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, diff_sens, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, out_high_temp, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, out_low_temp, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, uiHighCondenWater, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, packmaint_warn, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, lowvol_lock, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, comp_fault, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, ele_heat_prote, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, cocurr_fan_fault, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, out_mach_fault, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, slave_lost, DT_CONV_ATOI, 0),
    DT_COL(AC_STATUS_ST, master_lost, DT_CONV_ATOI, 0),
};
// The third argument is 1024, as in the two AC_DATA_ST readers, although this query selects 61
// columns against their 50. The column array must belong to AC_STATUS_ST, because that is the
// struct db_ac_get_status passes along with this record.
const DT_READER_ST s_stAcStatus = DT_READER("db_ac", "db_ac_get_status", 1024, DT_KEY_DEV, 0, s_caAcStatusSql, s_stAcStatusCols);

// Temperature and humidity have 1 as the last argument here, whereas the air temperature and
// humidity columns of the other two data tables have 10. Values from this table therefore go
// through a different setting from those of AC_DATA_ST and ROOM_AC_DATA_ST, and the entries can't
// be copied between the arrays unchanged.
const DT_COLUMN_ST s_stComAcDataCols[] = {
    DT_COL(COM_AC_DATA_ST, air_temp, DT_CONV_VA_INT32, 1),
    DT_COL(COM_AC_DATA_ST, air_humi, DT_CONV_VA_INT32, 1),
};
// This table has one data reader only; there is no second one with plain DT_CONV_VA, as exists for
// AC_DATA_ST and ROOM_AC_DATA_ST. The third argument is 512, the smallest used here, and goes with
// a query of just two columns.
const DT_READER_ST s_stComAcData = DT_READER("db_ac", "db_com_ac_get_data", 512, DT_KEY_DEV, 0, s_caComAcDataSql, s_stComAcDataCols);

// The order is h_temp, l_temp, h_humi, l_humi, as in s_caComAcStatusSql and unlike AC_STATUS_ST,
// where l_humi comes first. Sorting these entries to match the larger array would separate them
// from their query.
const DT_COLUMN_ST s_stComAcStatusCols[] = {
    DT_COL(COM_AC_STATUS_ST, link_st, DT_CONV_ATOI, 0),
    DT_COL(COM_AC_STATUS_ST, h_temp, DT_CONV_ATOI, 0),
    DT_COL(COM_AC_STATUS_ST, l_temp, DT_CONV_ATOI, 0),
    DT_COL(COM_AC_STATUS_ST, h_humi, DT_CONV_ATOI, 0),
    DT_COL(COM_AC_STATUS_ST, l_humi, DT_CONV_ATOI, 0),
    DT_COL(COM_AC_STATUS_ST, power_on, DT_CONV_ATOI, 0),
};
// COM_AC_STATUS_ST is filled from six columns, and power_on is the last of them. As with the other
// records, the query, the column array and the name string all have to refer to the same reader,
// and nothing on this line checks that they do.
const DT_READER_ST s_stComAcStatus = DT_READER("db_ac", "db_com_ac_get_status", 512, DT_KEY_DEV, 0, s_caComAcStatusSql, s_stComAcStatusCols);

// The 81 entries follow s_caRoomAcDataSql in order. The conversions aren't a plain copy of the
// AC_DATA_ST array: uiRunStatus uses DT_CONV_VA here but DT_CONV_VA_INT32 there. With the five
// added entries from ElecEdgeHumi to RefriStatus, 14 entries use DT_CONV_VA and 67 use
// DT_CONV_VA_INT32. Among the added columns, those five plus HumiCurCheck and VolCheck have 1 as
// the last argument, and the rest have 10.
const DT_COLUMN_ST s_stRoomAcDataCols[] = {
    DT_COL(ROOM_AC_DATA_ST, re_air_temp1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, re_air_temp2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, re_air_temp3, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, re_air_temp4, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, re_air_temp5, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp3, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp4, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp5, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iCoilInWaterTemp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iCoilOutWaterTemp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi3, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi4, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi5, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi3, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi4, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi5, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iFilterDiffPress, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iWaterFlow, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iAisleDiffPress, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirDiffPress, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iCoolCapa, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, iServerTemp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, innerFan, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, heater, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, uiHeater2, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, uiElecHumi, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, iWaterValve, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, uiRunStatus, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, iInternalFanSpeed, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, uiRefrige, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, uiDeHumi, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, iDoubleSupplyPower, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, iTotalPower, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, outerFan, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, compresser, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, code_req, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, dehumi_req, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, comp_speed, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, in_fan_speed, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, out_fan_speed, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, ele_expa_valve, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, over_heat, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, dewpoint_temp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, exha_temp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, inha_temp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, cond_press, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, low_press, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, out_Temp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, imp_temp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, work_stat, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, compress_stat, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, t_humi_stat, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, out_heat_stat, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, ElecEdgeHumi, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, ElecMag, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, IFCold, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, IRHumi, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, RefriStatus, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, OutAirTemp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, OutAirHumi, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, HumiCurCheck, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, VolCheck, DT_CONV_VA_INT32, 1),
    DT_COL(ROOM_AC_DATA_ST, IFoutAirTemp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, IFinAirTemp, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, SysHighVol1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, SysHighVol2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, SysLowVol1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, SysLowVol2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, SysWater_temp1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, SysWater_temp2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, Inhale_temp1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, Inhale_temp2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, Exhale_temp1, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, Exhale_temp2, DT_CONV_VA_INT32, 10),
    DT_COL(ROOM_AC_DATA_ST, IFPumpOutAirTemp, DT_CONV_VA_INT32, 10),
};
// The third argument doubles to 2048 for the room tables, whose queries are the longest here.
// Going back to the 1024 of the AC_DATA_ST readers would make it smaller than the text of
// s_caRoomAcDataSql itself.
const DT_READER_ST s_stRoomAcData = DT_READER("db_ac", "db_room_ac_get_data", 2048, DT_KEY_DEV, 0, s_caRoomAcDataSql, s_stRoomAcDataCols);

// Members, order and last arguments are those of s_stRoomAcDataCols, with DT_CONV_VA in all 81
// entries. For instance, OutAirTemp keeps its 10 and VolCheck its 1, but both change from
// DT_CONV_VA_INT32 to DT_CONV_VA. In total 67 entries differ in this way. A column added to the
// room query needs an entry in this array as well as in the other one, at the same position.
const DT_COLUMN_ST s_stRoomAcDataDesignByTcpmodbusCols[] = {
    DT_COL(ROOM_AC_DATA_ST, re_air_temp1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, re_air_temp2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, re_air_temp3, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, re_air_temp4, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, re_air_temp5, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp3, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp4, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, out_air_temp5, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iCoilInWaterTemp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iCoilOutWaterTemp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi3, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi4, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirHumi5, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi3, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi4, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iSupplyAirHumi5, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iFilterDiffPress, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iWaterFlow, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iAisleDiffPress, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iReturnAirDiffPress, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iCoolCapa, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, iServerTemp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, innerFan, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, heater, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, uiHeater2, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, uiElecHumi, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, iWaterValve, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, uiRunStatus, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, iInternalFanSpeed, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, uiRefrige, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, uiDeHumi, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, iDoubleSupplyPower, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, iTotalPower, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, outerFan, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, compresser, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, code_req, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, dehumi_req, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, comp_speed, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, in_fan_speed, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, out_fan_speed, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, ele_expa_valve, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, over_heat, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, dewpoint_temp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, exha_temp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, inha_temp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, cond_press, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, low_press, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, out_Temp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, imp_temp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, work_stat, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, compress_stat, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, t_humi_stat, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, out_heat_stat, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, ElecEdgeHumi, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, ElecMag, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, IFCold, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, IRHumi, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, RefriStatus, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, OutAirTemp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, OutAirHumi, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, HumiCurCheck, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, VolCheck, DT_CONV_VA, 1),
    DT_COL(ROOM_AC_DATA_ST, IFoutAirTemp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, IFinAirTemp, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, SysHighVol1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, SysHighVol2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, SysLowVol1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, SysLowVol2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, SysWater_temp1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, SysWater_temp2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, Inhale_temp1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, Inhale_temp2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, Exhale_temp1, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, Exhale_temp2, DT_CONV_VA, 10),
    DT_COL(ROOM_AC_DATA_ST, IFPumpOutAirTemp, DT_CONV_VA, 10),
};
// The query is the one used by s_stRoomAcData, so the choice between the two readers changes how
// the fields are converted, not which row or columns are fetched.
const DT_READER_ST s_stRoomAcDataDesignByTcpmodbus = DT_READER("db_ac", "db_room_ac_get_data_design_by_tcpmodbus", 2048, DT_KEY_DEV, 0, s_caRoomAcDataSql, s_stRoomAcDataDesignByTcpmodbusCols);

// The first 61 entries name the same members in the same order as s_stAcStatusCols, but against
// ROOM_AC_STATUS_ST. The struct name can't be left as AC_STATUS_ST when copying entries across,
// since each DT_COL ties a member to the struct it names and the two structs are separate types.
// The ten room-only entries start at SysShortCyc, the 62nd column of the query.
const DT_COLUMN_ST s_stRoomAcStatusCols[] = {
    DT_COL(ROOM_AC_STATUS_ST, link_st, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, h_temp, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, l_temp, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, power, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, leak, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, intest, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, infan, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, out_a_t_sen, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, re_a_t_sen, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, l_humi, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, h_humi, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, l_pres, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, h_pres, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, refre_sys, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, re_a_h_sen, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, out_temphumi, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, pole_h_cur, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, pole_l_cur, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, filter, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, l_vol_sen, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, inhale_sen, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, coil_anfre, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, pole_h_wat, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, ex_temp, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, h_p_vol, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, l_p_vol, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, l_heat, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, m_h_temp, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, abn_p_off, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, m_l_vol, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, m_h_vol, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, l_vol_lock, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, m_lack_pha, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, m_fault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, m_h_cur, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, ex_sen, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, temp_sen, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, ex_temp_lock, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, h_vol_lock, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, pre_sen, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, watervalve, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, water_fault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, uiACPowerDown, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, uiDCPowerDown, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, fi_pre_fault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, in_watertmp, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, out_watertmp, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, ais_diff_lowpress, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, ais_diff_highpress, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, diff_sens, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, out_high_temp, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, out_low_temp, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, uiHighCondenWater, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, packmaint_warn, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, lowvol_lock, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, comp_fault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, ele_heat_prote, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, cocurr_fan_fault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, out_mach_fault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, slave_lost, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, master_lost, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, SysShortCyc, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, SysColdCellDriBoard, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, IRHumiAbn, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, OutTranFreqCommFault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, PumpLost, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, OutTempSensFault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, PumpTempSensFault, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, PumpCabAbn, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, TranFreqLock, DT_CONV_ATOI, 0),
    DT_COL(ROOM_AC_STATUS_ST, AirflowLost, DT_CONV_ATOI, 0),
};
// It uses 2048 like the room data readers. The key arguments, DT_KEY_DEV and 0, are the same in
// all eight records, which fits queries that each have one placeholder, for dev_index.
const DT_READER_ST s_stRoomAcStatus = DT_READER("db_ac", "db_room_ac_get_status", 2048, DT_KEY_DEV, 0, s_caRoomAcStatusSql, s_stRoomAcStatusCols);

}  // namespace

// The typed parameter is what ties the caller's struct to the column array: dt_read_row is given
// pointers to several different structs in this unit, so pairing a record with the wrong type here
// would not necessarily be caught. Neither out nor dev_index is checked before the call, and the
// result is returned unchanged.
DT_API int db_ac_get_data(AC_DATA_ST *out, int dev_index) { return dt_read_row(&s_stAcData, out, dev_index, 0); }

// Callers pass the same struct type as for db_ac_get_data and must choose the function that suits
// the device's stored values, because the filled struct carries no mark of which conversions were
// used.
DT_API int db_ac_get_data_design_by_tcpmodbus(AC_DATA_ST *out, int dev_index) { return dt_read_row(&s_stAcDataDesignByTcpmodbus, out, dev_index, 0); }

// Data and status are separate reads of separate tables, so a caller that needs both makes two
// calls, and the tables may be updated between them. The two results are not one consistent
// snapshot.
DT_API int db_ac_get_status(AC_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stAcStatus, out, dev_index, 0); }

// The fourth argument to dt_read_row is fixed at 0 in all the wrappers; only dev_index varies from
// call to call, matching the single %d in the query.
DT_API int db_com_ac_get_data(COM_AC_DATA_ST *out, int dev_index) { return dt_read_row(&s_stComAcData, out, dev_index, 0); }

// Nothing is kept between calls: each call passes the constant record to dt_read_row again with
// the caller's own struct and index. The caller owns out, and no memory is allocated here.
DT_API int db_com_ac_get_status(COM_AC_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stComAcStatus, out, dev_index, 0); }

// ROOM_AC_DATA_ST is a type of its own, not interchangeable with AC_DATA_ST, even though many
// members share a name. The record and the parameter type must both be the room versions.
DT_API int db_room_ac_get_data(ROOM_AC_DATA_ST *out, int dev_index) { return dt_read_row(&s_stRoomAcData, out, dev_index, 0); }

// It differs from db_room_ac_get_data only in the record passed, so a new column in the room data
// query reaches callers of both functions only when both arrays have been extended.
DT_API int db_room_ac_get_data_design_by_tcpmodbus(ROOM_AC_DATA_ST *out, int dev_index) { return dt_read_row(&s_stRoomAcDataDesignByTcpmodbus, out, dev_index, 0); }

// The return value comes straight from dt_read_row, so a failed read is reported in the same way
// as by the other seven readers. Check it before using the flags in out, since this wrapper does
// not clear or preset the struct.
DT_API int db_room_ac_get_status(ROOM_AC_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stRoomAcStatus, out, dev_index, 0); }
