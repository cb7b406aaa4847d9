// A settings flag as a labelled switch: on only when the setting is true, and a change
// saves the setting through the tab's own `save`.
import { Field, Toggle } from '../../../kit/ui.jsx';

export function FlagField({ label, setting, values, save, id }) {
  return (
    <Field label={label}>
      <Toggle id={id} checked={values[setting] === true} onChange={(v) => save({ [setting]: v })} label={label} />
    </Field>
  );
}
