// The status indicator: the red LED on GPIO 13, lit exactly when the current
// colour, each channel scaled by the status brightness, is not black. While
// the indicator is initialised the supervisor owns the pin as a push-pull
// output; released, the pin is a plain input and the LED is dark.
#include "supervisor/shared/status_leds.h"

#include "shared-bindings/digitalio/DigitalInOut.h"

#define STATUS_LED_GPIO (13)

uint8_t rgb_status_brightness = 255;
static uint32_t current_status_color = 0;
static bool status_led_inited = false;
static bool status_led_lit = false;
// Static, outside the GC heap: it outlives every interpreter instance.
static digitalio_digitalinout_obj_t status_led;

static void apply(void) {
    uint32_t r = ((current_status_color >> 16) & 0xff) * rgb_status_brightness / 255;
    uint32_t g = ((current_status_color >> 8) & 0xff) * rgb_status_brightness / 255;
    uint32_t b = (current_status_color & 0xff) * rgb_status_brightness / 255;
    status_led_lit = status_led_inited && (r | g | b) != 0;
    if (status_led_inited) {
        common_hal_digitalio_digitalinout_set_value(&status_led, status_led_lit);
    }
}

void status_led_init(void) {
    if (!status_led_inited) {
        status_led.base.type = &digitalio_digitalinout_type;
        if (common_hal_digitalio_digitalinout_construct(&status_led, &PIN_P(STATUS_LED_GPIO)) != DIGITALINOUT_OK ||
            common_hal_digitalio_digitalinout_switch_to_output(&status_led, false, DRIVE_MODE_PUSH_PULL) !=
                DIGITALINOUT_OK) {
            common_hal_digitalio_digitalinout_deinit(&status_led);
            return;
        }
        status_led_inited = true;
    }
    apply();
}

void status_led_deinit(void) {
    if (status_led_inited) {
        common_hal_digitalio_digitalinout_deinit(&status_led);
    }
    status_led_inited = false;
    status_led_lit = false;
}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    current_status_color = rgb;
    apply();
}

uint32_t status_led_color(void) {
    return status_led_lit ? current_status_color : 0;
}
