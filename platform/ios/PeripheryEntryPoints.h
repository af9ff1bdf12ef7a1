#pragma once
// Entry points of the player layer's input, sensor and keyboard services,
// called by the life cycle and the frame loop. Touch input and the motion
// sensors serve theirs (TouchInput.h, MotionSensors.h).

// Touch input.
void InitPlatformInput();
void ResetPlatformInput();
void ProcessFrameInput();
// The player's own hold on the orientation notifications, beside any the host
// keeps: taken once, and let go by the input's shutdown.
void BeginOrientationNotifications();
void EndOrientationNotifications();
// Motion sensors.
void StartMotionSensors();
void StopMotionSensors();
void DisableMotionSensors();
void PollGyroscope();
void PollAccelerometer();
void SetGyroUpdateInterval(double seconds);
// Hardware keyboard (once per repaint, on the main view) and the on-screen keyboard.
void ProcessHardwareKeyboard();
void KeyboardDelegateInitialize();
void KeyboardDelegateDestroy();
void KeyboardDelegateStartReorientation();
void KeyboardDelegateFinishReorientation();
