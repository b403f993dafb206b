// The page's state, shared by the modules: everything the page knows comes from the last
// state report, plus what the user is doing with the form.
export const page = {
  currentState: null,
  dirty: false, // the user changed the form since it was last filled
  lastServerConfig: null, // the configuration's JSON text that the form was last filled from
  passwordSet: false,
  audioFile: "", // the configured alarm sound, empty when none
  disabledAlerts: [], // working copies of the master's lists; saved with the form
  disabledSlaves: [],
  toastTimer: null,
  busy: 0, // actions that hold save and start/stop; counted, so overlapping ones end right
  polling: false, // a state request is open; the next tick does not start another
  logSignature: "", // count and last time of the log last drawn
  muteMenu: null, // the open mute menu: its opener and the key it is for
  access: {
    known: null, // the last answer of /api/access; null while none came
    pending: null, // the request under way
    again: false, // ask once more when it ends
    failedAt: 0, // when the last request failed: a program without the route keeps failing
    loggedIn: false, // a remote browser's session was seen; losing it leads back to the login
    leaving: false, // a reload is under way
  },
  history: {
    loading: false,
    checkedAt: 0,
    logMark: null, // the log's count and last time when the history was last asked for
    revision: null,
    drawnAt: 0,
  },
};
