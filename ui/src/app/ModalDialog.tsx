import { useEffect, useRef, type ReactNode } from "react";
import { useLocale } from "../i18n";

export interface DialogAction {
  label: string;
  onClick: () => void;
  kind?: "primary" | "secondary";
  /** Focused when the dialog opens. */
  autoFocus?: boolean;
}

export interface ModalDialogProps {
  title: string;
  /** The dialog's text, a source text translated here. */
  text: string;
  actions: readonly DialogAction[];
  /** Escape and the backdrop's cancel. */
  onCancel: () => void;
  children?: ReactNode;
}

/** The modal dialog of the studio on the platform's dialog element. */
export function ModalDialog({ title, text, actions, onCancel, children }: ModalDialogProps) {
  const { t } = useLocale();
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) dialog.showModal();
    return () => {
      if (dialog?.open) dialog.close();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      className="modal-dialog"
      aria-labelledby="modal-dialog-title"
      onCancel={(event) => {
        event.preventDefault();
        onCancel();
      }}
    >
      <h2 id="modal-dialog-title" className="modal-title">
        {t(title)}
      </h2>
      <p className="modal-text">{t(text)}</p>
      {children}
      <div className="modal-actions">
        {actions.map((action) => (
          <button
            key={action.label}
            type="button"
            className={action.kind === "primary" ? "button-primary" : "button-secondary"}
            autoFocus={action.autoFocus}
            onClick={action.onClick}
          >
            {t(action.label)}
          </button>
        ))}
      </div>
    </dialog>
  );
}
