#pragma once
// The player's volume in percent: this program's own output volume, both channels, not the machine's.
namespace tn::microplayer {

// Sets both channels to p percent (clamped to 0..100; not a number gives 0).
void SetWaveVolume(float percent);
// The louder channel's level in percent, 0 to 100; 0 when the layer cannot tell.
float GetWaveVolume();

} // namespace tn::microplayer
