// Runs saves one at a time, in the order they were asked for, so an earlier save answered late
// can never land after a later one. A save still waiting its turn is replaced by a newer
// request: only the latest text matters, and its callers share the one request that carries it.
// Returns submit(job), whose promise settles with the job that finally ran in its place.
export function createSaveQueue() {
  let tail = Promise.resolve();
  let waiting = null;
  return function submit(job) {
    if (waiting) {
      waiting.job = job;
      return waiting.done;
    }
    const entry = { job };
    waiting = entry;
    entry.done = tail.then(() => {
      waiting = null;
      return entry.job();
    });
    tail = entry.done.catch(() => {});
    return entry.done;
  };
}
