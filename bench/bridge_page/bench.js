// One round of the bridge benchmark, the same in the shell's page and the bare page; each defines
// call(cmd, args) (a promise of the parsed answer) and mark(name, detail) before this script. The
// benchmark times the calls where they arrive on the native side: one sequential call's round trip is
// the time from its arrival to the next one's.
const kWarmUp = 300;
const kSequential = 2000;
const kInFlightTotal = 4000;
const kInFlight = 64;
const kCases = [['app_info', {}], ['log_read', { limit: 3 }]];

async function sequential(cmd, args, count) {
  for (let i = 0; i < count; ++i) await call(cmd, args);
}

// Keeps `width` calls in flight until `total` have been made.
async function inFlight(cmd, args, total, width) {
  let started = 0;
  async function lane() {
    while (started < total) {
      ++started;
      await call(cmd, args);
    }
  }
  await Promise.all(Array.from({ length: width }, lane));
}

window.startRound = async () => {
  for (const [cmd, args] of kCases) await sequential(cmd, args, kWarmUp);
  for (const [cmd, args] of kCases) {
    await mark('sequential ' + cmd);
    await sequential(cmd, args, kSequential);
    await mark('in-flight ' + cmd);
    await inFlight(cmd, args, kInFlightTotal, kInFlight);
  }
  await mark('end');
};

// The shell's page gives the bare page its answers: the same texts, so both sides parse the same bytes.
window.prepare = async () => {
  if (window.__TAMRIK__) {
    for (let i = 0; i < 3; ++i) await call('log_write', { level: 'info', message: 'bench entry ' + i });
    for (const [cmd, args] of kCases) await mark('answer', { cmd, text: JSON.stringify(await call(cmd, args)) });
  }
  await mark('ready');
};
window.addEventListener('load', () => window.prepare());
