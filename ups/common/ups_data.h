/* The shared UPS record: one per UPS device, owned by the polling host, filled by the
 * UPS plug-ins and by the device-table readers. It crosses between separately built
 * programs, so every block is laid out to the byte and checked below. Plain C so that
 * C and C++ readers can include it alike. */
#ifndef UPS_DATA_H
#define UPS_DATA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A value that the protocol does not report. */
#define UPS_VALUE_NA (-9999)

typedef struct UPS_IDENT_ST {
    char manufacturer[32];
    char model[64];
    char soft_ver[64];
    char agent_soft_ver[64];
    char ident_name[64];
    char attached_dev[64];
} UPS_IDENT_ST;

typedef struct UPS_BATTERY_ST {
    int32_t status_f;      /* 1 unknown, 2 normal, 3 low, 4 depleted */
    int32_t sec_on_batt;   /* s */
    int32_t min_remain;    /* min */
    int32_t vol_remain;    /* % */
    int32_t vol_f;         /* 0.1 V */
    int32_t neg_vol_f;     /* 0.1 V */
    int32_t cur_f;         /* 0.1 A */
    int32_t neg_cur_f;     /* 0.1 A */
    int32_t temp_f;        /* 0.1 degC */
    int32_t runstate;
    int32_t reserved;
} UPS_BATTERY_ST;

typedef struct UPS_INPUT_ST {
    int32_t line_bads;
    int32_t num_line;
    int32_t vol_a, vol_b, vol_c;                   /* 0.1 V */
    int32_t cur_a, cur_b, cur_c;                   /* 0.1 A */
    int32_t freq_a, freq_b, freq_c;                /* 0.1 Hz */
    int32_t truepower_a, truepower_b, truepower_c; /* W */
} UPS_INPUT_ST;

typedef struct UPS_OUTPUT_ST {
    int32_t output_source; /* 1 other, 2 none, 3 normal, 4 bypass, 5 battery, 6 booster, 7 reducer, 10 off */
    int32_t freq_f;        /* 0.1 Hz */
    int32_t num_line;
    int32_t vol_a, vol_b, vol_c;                   /* 0.1 V */
    int32_t cur_a, cur_b, cur_c;                   /* 0.1 A */
    int32_t truepower_a, truepower_b, truepower_c; /* W */
    int32_t load_a, load_b, load_c;                /* % */
} UPS_OUTPUT_ST;

typedef struct UPS_BYPASS_ST {
    int32_t freq_f; /* 0.1 Hz */
    int32_t num_line;
    int32_t vol_a, vol_b, vol_c;                   /* 0.1 V */
    int32_t cur_a, cur_b, cur_c;                   /* 0.1 A */
    int32_t truepower_a, truepower_b, truepower_c; /* W */
} UPS_BYPASS_ST;

/* Ratings: whole volts, 0.1 Hz, VA and W. */
typedef struct UPS_CONFIG_ST {
    int32_t input_vol;
    int32_t input_freq;
    int32_t output_vol;
    int32_t output_freq;
    int32_t output_va;
    int32_t output_power;
    int32_t low_batt_time;
    int32_t audible_status; /* 1 disabled, 2 enabled, 3 muted */
    int32_t low_transfer_vol;
    int32_t high_transfer_vol;
    int32_t rated_vol; /* 0.1 V */
    int32_t rated_cur;
    int32_t batt_vol;
    int32_t rated_freq; /* 0.1 Hz */
    int32_t output_power_A;
    int32_t output_power_B;
    int32_t output_power_C;
} UPS_CONFIG_ST;

/* 1 active, 0 not active, UPS_VALUE_NA not reported. */
typedef struct UPS_ALARM_ST {
    int32_t batt_bad;
    int32_t on_batt;
    int32_t low_batt;
    int32_t depleted_batt;
    int32_t temp_bad;
    int32_t input_bad;
    int32_t output_bad;
    int32_t output_overload;
    int32_t on_bypass;
    int32_t bypass_bad;
    int32_t outoff_as_req;
    int32_t upsoff_as_req;
    int32_t charger_fail;
    int32_t ups_output_off;
    int32_t ups_sys_off;
    int32_t fan_fail;
    int32_t fuse_fail;
    int32_t general_fault;
    int32_t diag_test_fail;
    int32_t comm_lost;
    int32_t await_power;
    int32_t shut_pending;
    int32_t shut_imminent;
    int32_t test_in_prog;
    int32_t refc_fail;
    int32_t inve_fail;
    int32_t upsoff;
} UPS_ALARM_ST;

typedef struct UPS_SELF_ST {
    int32_t rectifier_run;
    int32_t inverter_run;
    int32_t batt_charge;
    int32_t batt_float;
    int32_t batt_switch;
    int32_t input_switch;
    int32_t output_switch;
    int32_t bypass_switch;
    int32_t ups_type;
    int32_t mzt_word[3]; /* written by the modular model only */
    char upsOnTimestamp[32];
    char upsOffTimestamp[32];
    uint8_t reserved[452];
} UPS_SELF_ST;

/* Device configuration, filled by the host. Byte-packed by its own field sizes. */
typedef struct UPS_MANAGER_ST {
    uint8_t batt_num;
    uint8_t batt_group_num;
    uint8_t batt_vol;       /* V per block */
    uint8_t up_load;        /* % of rated load */
    uint8_t parallel_addr;  /* bus address of the unit */
    uint8_t is_nxl_bypass;
    uint16_t up_temp;       /* 0.1 degC */
    char batt_start[11];
    char batt_expire[11];
    uint8_t reserved0[8];
    uint16_t dev_addr;      /* device address as the host configures it */
    char dev_name[64];
    uint8_t reserved1[1458];
    uint16_t slot;          /* 1-based slot among the host's UPS devices */
} UPS_MANAGER_ST;

typedef struct UPS_DATA_ST {
    UPS_IDENT_ST stIdent;
    UPS_BATTERY_ST stBattery;
    UPS_INPUT_ST stInput;
    UPS_OUTPUT_ST stOutput;
    UPS_BYPASS_ST stBypass;
    UPS_CONFIG_ST stConfig;
    UPS_ALARM_ST stAlarm;
    UPS_SELF_ST stSelf;
    UPS_MANAGER_ST stManager;
} UPS_DATA_ST;

#ifdef __cplusplus
}
#define UPS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define UPS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define UPS_CHECK_OFF(type, field, off) UPS_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field)
#define UPS_CHECK_SIZE(type, size) UPS_STATIC_ASSERT(sizeof(type) == (size), "size of " #type)

UPS_CHECK_SIZE(UPS_IDENT_ST, 352);
UPS_CHECK_OFF(UPS_IDENT_ST, model, 32);
UPS_CHECK_OFF(UPS_IDENT_ST, soft_ver, 96);
UPS_CHECK_OFF(UPS_IDENT_ST, agent_soft_ver, 160);
UPS_CHECK_OFF(UPS_IDENT_ST, ident_name, 224);
UPS_CHECK_OFF(UPS_IDENT_ST, attached_dev, 288);

UPS_CHECK_SIZE(UPS_BATTERY_ST, 44);
UPS_CHECK_OFF(UPS_BATTERY_ST, vol_f, 16);
UPS_CHECK_OFF(UPS_BATTERY_ST, cur_f, 24);
UPS_CHECK_OFF(UPS_BATTERY_ST, temp_f, 32);
UPS_CHECK_OFF(UPS_BATTERY_ST, runstate, 36);

UPS_CHECK_SIZE(UPS_INPUT_ST, 56);
UPS_CHECK_OFF(UPS_INPUT_ST, vol_a, 8);
UPS_CHECK_OFF(UPS_INPUT_ST, cur_a, 20);
UPS_CHECK_OFF(UPS_INPUT_ST, freq_a, 32);
UPS_CHECK_OFF(UPS_INPUT_ST, truepower_c, 52);

UPS_CHECK_SIZE(UPS_OUTPUT_ST, 60);
UPS_CHECK_OFF(UPS_OUTPUT_ST, vol_a, 12);
UPS_CHECK_OFF(UPS_OUTPUT_ST, cur_a, 24);
UPS_CHECK_OFF(UPS_OUTPUT_ST, truepower_a, 36);
UPS_CHECK_OFF(UPS_OUTPUT_ST, load_a, 48);
UPS_CHECK_OFF(UPS_OUTPUT_ST, load_c, 56);

UPS_CHECK_SIZE(UPS_BYPASS_ST, 44);
UPS_CHECK_OFF(UPS_BYPASS_ST, vol_a, 8);
UPS_CHECK_OFF(UPS_BYPASS_ST, cur_a, 20);
UPS_CHECK_OFF(UPS_BYPASS_ST, truepower_c, 40);

UPS_CHECK_SIZE(UPS_CONFIG_ST, 68);
UPS_CHECK_OFF(UPS_CONFIG_ST, output_va, 16);
UPS_CHECK_OFF(UPS_CONFIG_ST, audible_status, 28);
UPS_CHECK_OFF(UPS_CONFIG_ST, rated_vol, 40);
UPS_CHECK_OFF(UPS_CONFIG_ST, batt_vol, 48);
UPS_CHECK_OFF(UPS_CONFIG_ST, output_power_A, 56);

UPS_CHECK_SIZE(UPS_ALARM_ST, 27 * 4);
UPS_CHECK_OFF(UPS_ALARM_ST, on_bypass, 8 * 4);
UPS_CHECK_OFF(UPS_ALARM_ST, ups_sys_off, 14 * 4);
UPS_CHECK_OFF(UPS_ALARM_ST, comm_lost, 19 * 4);
UPS_CHECK_OFF(UPS_ALARM_ST, test_in_prog, 23 * 4);
UPS_CHECK_OFF(UPS_ALARM_ST, upsoff, 26 * 4);

UPS_CHECK_SIZE(UPS_SELF_ST, 564);
UPS_CHECK_OFF(UPS_SELF_ST, ups_type, 32);
UPS_CHECK_OFF(UPS_SELF_ST, mzt_word, 36);
UPS_CHECK_OFF(UPS_SELF_ST, upsOnTimestamp, 48);
UPS_CHECK_OFF(UPS_SELF_ST, upsOffTimestamp, 80);
UPS_CHECK_OFF(UPS_SELF_ST, reserved, 112);

UPS_CHECK_SIZE(UPS_MANAGER_ST, 1564);
UPS_CHECK_OFF(UPS_MANAGER_ST, parallel_addr, 4);
UPS_CHECK_OFF(UPS_MANAGER_ST, is_nxl_bypass, 5);
UPS_CHECK_OFF(UPS_MANAGER_ST, up_temp, 6);
UPS_CHECK_OFF(UPS_MANAGER_ST, batt_start, 8);
UPS_CHECK_OFF(UPS_MANAGER_ST, batt_expire, 19);
UPS_CHECK_OFF(UPS_MANAGER_ST, reserved0, 30);
UPS_CHECK_OFF(UPS_MANAGER_ST, dev_addr, 38);
UPS_CHECK_OFF(UPS_MANAGER_ST, dev_name, 40);
UPS_CHECK_OFF(UPS_MANAGER_ST, reserved1, 104);
UPS_CHECK_OFF(UPS_MANAGER_ST, slot, 1562);

UPS_CHECK_SIZE(UPS_DATA_ST, 2860);
UPS_CHECK_OFF(UPS_DATA_ST, stBattery, 352);
UPS_CHECK_OFF(UPS_DATA_ST, stInput, 396);
UPS_CHECK_OFF(UPS_DATA_ST, stOutput, 452);
UPS_CHECK_OFF(UPS_DATA_ST, stBypass, 512);
UPS_CHECK_OFF(UPS_DATA_ST, stConfig, 556);
UPS_CHECK_OFF(UPS_DATA_ST, stAlarm, 624);
UPS_CHECK_OFF(UPS_DATA_ST, stSelf, 732);
UPS_CHECK_OFF(UPS_DATA_ST, stManager, 1296);
UPS_CHECK_OFF(UPS_DATA_ST, stManager.slot, 2858);

#endif
