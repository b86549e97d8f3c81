// The status indicator: one LED on this board.
#pragma once

#include <stdint.h>

#define BLACK 0x000000
#define ALL_DONE 0x003000
#define EXCEPTION 0x300000
#define SAFE_MODE_COLOR 0x303000
#define REPL_RUNNING 0x303030

void status_led_init(void);
void status_led_deinit(void);
void new_status_color(uint32_t rgb);
uint32_t status_led_color(void);
extern uint8_t rgb_status_brightness;
// Sets the brightness every colour channel is scaled by (255: full).
void set_status_brightness(uint8_t brightness);
