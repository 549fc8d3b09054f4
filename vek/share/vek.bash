# bash completion for vek
_vek() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local commands="create extract x list test help"
    if [ "$cword" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command=${words[1]}
    case $command in
    help)
        [ "$cword" -eq 2 ] && COMPREPLY=($(compgen -W "create extract list test" -- "$cur"))
        return
        ;;
    create)
        case $prev in
        -C|--directory)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        -T|--files-from|--password-file|--comment)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        -m|--level)
            COMPREPLY=($(compgen -W "0 1 2 3 4 5" -- "$cur"))
            return
            ;;
        --multimedia)
            COMPREPLY=($(compgen -W "auto on off" -- "$cur"))
            return
            ;;
        -j|--threads|--volume-size|--exclude)
            return
            ;;
        esac
        if [[ $cur == --sfx=* ]]; then
            COMPREPLY=($(compgen -W "--sfx=linux-arm64 --sfx=win32 --sfx=win32-admin" -- "$cur"))
            return
        fi
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-C -T --files-from --null --exclude -m --level --solid --no-solid
                -j --threads --multimedia --password-file --password-prompt --password-env
                --volume-size --comment --sfx --sfx= --dereference --progress -q --quiet --help" -- "$cur"))
            return
        fi
        ;;
    extract|x)
        case $prev in
        -C|--directory)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --password-file)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        esac
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-C -y --yes -n --no --password-file --password-prompt -q --quiet
                --help" -- "$cur"))
            return
        fi
        ;;
    list)
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-q --quiet -v --verbose --help" -- "$cur"))
            return
        fi
        ;;
    test)
        if [ "$prev" = --password-file ]; then
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-q --quiet --password-file --password-prompt --help" -- "$cur"))
            return
        fi
        ;;
    *)
        return
        ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _vek vek
